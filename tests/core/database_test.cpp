/*
 * Tests open_database and run_migrations against real SQLite files in a scratch folder. A fresh
 * file gets the whole version-3 schema, older files are stepped up with their rows kept, newer
 * ones are left alone, and a failing step is rolled back with nothing left locked. Which steps ran
 * is seen through LogCapture on the migrations log target, and the raw file state through a
 * separate RawDb connection that goes around the database wrapper. The last tests check that
 * run_blocking jobs run one at a time and that a job that throws poisons the lock for every later
 * job.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "db/database.h"
#include "db/migrations.h"
#include "support/db_helpers.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

using zv::testing::LogCapture;
using zv::testing::RawDb;
using zv::testing::ScratchDir;

// Log target the migration steps write to; capturing it gives one line per step that ran, so an
// empty capture means no step ran.
constexpr const char* kMigrations = "zv_downloader_lib::db::migrations";

// Lists the app's own schema objects of one type, sorted by name; the NOT LIKE filter drops
// SQLite's internal sqlite_ objects so the lists hold only what migrations created. The type is
// pasted into the SQL, so only literal type names are passed in.
std::vector<std::string> schema_names(RawDb& raw, const char* type) {
    return raw.column(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                      "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Column names come back in declaration order, so the expected list also shows that later steps
// appended their columns at the end.
std::vector<std::string> order_columns(RawDb& raw) { return raw.column("SELECT name FROM pragma_table_info('orders')"); }

TEST(Database, NewFileIsCreatedWithTheWholeSchema) {
    ScratchDir dir;
    LogCapture log(kMigrations);
    // Two missing folder levels show that open_database creates the parent folders before opening
    // the file.
    const auto path = dir / "missing" / "folders" / "zv-downloader.db";
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(std::filesystem::exists(path));
    // A new file starts at user_version 0 and is walked through all three steps in order, each
    // logging its own line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Migracja bazy do wersji 1", "Migracja bazy do wersji 2",
                                                      "Migracja bazy do wersji 3"}));

    EXPECT_EQ(testing::query(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // foreign_keys is a per-connection setting, so it is read through the opened handle rather
    // than through a new raw connection.
    EXPECT_EQ(testing::query(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(testing::query(*db, "PRAGMA user_version"), std::vector<std::string>{"3"});

    // A second connection reads sqlite_master while db is still open.
    RawDb raw(path);
    EXPECT_EQ(schema_names(raw, "table"),
              (std::vector<std::string>{"local_meta", "order_files", "orders", "sync_state"}));
    EXPECT_EQ(schema_names(raw, "index"),
              (std::vector<std::string>{"idx_files_status", "idx_orders_created", "idx_orders_status"}));
    EXPECT_EQ(order_columns(raw),
              (std::vector<std::string>{"id", "name", "created_at", "deleted_at", "size", "total_photos", "status",
                                        "downloaded_at", "license_id", "license_name", "carts", "raw_json",
                                        "last_seen_at", "auto_eligible", "print_eligible"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('order_files')"),
              (std::vector<std::string>{"order_id", "cart", "status", "zip_path", "extracted_path", "bytes_total",
                                        "bytes_done", "attempts", "next_retry_at", "acked", "error", "updated_at"}));
    // pk > 0 keeps only the key columns, ordered by their position in the key: order_files is
    // keyed on order_id and then cart.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('order_files') WHERE pk > 0 ORDER BY pk"),
              (std::vector<std::string>{"order_id", "cart"}));
}

TEST(Database, ReopeningACurrentDatabaseRunsNoStep) {
    ScratchDir dir;
    ASSERT_TRUE(open_database(dir / "zv.db").ok());
    // The capture starts after the first open, so only the second open is observed; a file already
    // at version 3 runs no step.
    LogCapture log(kMigrations);
    auto again = open_database(dir / "zv.db");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(log.lines().empty());
}

// One starting version and the exact migration log lines expected when opening a file at that
// version.
struct OldVersionCase {
    int version;
    std::vector<std::string> expected_log;
};

class DatabaseMigration : public ::testing::TestWithParam<OldVersionCase> {};

TEST_P(DatabaseMigration, OlderFileReachesVersionThreeKeepingEveryRow) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto path = dir / "zv-downloader.db";
    {
        RawDb raw(path);
        // kSchemaV1 builds a version-1 file; a version-2 file is made by adding auto_eligible and
        // setting user_version to 2 by hand.
        raw.exec(testing::kSchemaV1);
        if (c.version >= 2) raw.exec("ALTER TABLE orders ADD COLUMN auto_eligible INTEGER NOT NULL DEFAULT 0; "
                                     "PRAGMA user_version = 2;");
        // Rows go into every table before migrating, so the checks afterwards show that no step
        // drops or rewrites existing data.
        raw.exec("INSERT INTO orders (id, name, created_at, status, raw_json, last_seen_at, carts) VALUES "
                 "('o1', 'Kowalski', '2026-12-01 10:00:00', 'new', '{}', '2026-12-01 10:00:00', '[1,2]'), "
                 "('o2', 'Nowak', '2026-12-02 10:00:00', 'done', '{}', '2026-12-02 10:00:00', '[0]')");
        // Only a version-2 file has auto_eligible, so only then can o2 be marked; from version 1
        // the column arrives later with its default 0.
        if (c.version >= 2) raw.exec("UPDATE orders SET auto_eligible = 1 WHERE id = 'o2'");
        raw.exec("INSERT INTO order_files (order_id, cart, status, updated_at, acked) VALUES "
                 "('o1', 1, 'done', 't', 1), ('o1', 2, 'queued', 't', 0)");
        raw.exec("INSERT INTO sync_state VALUES ('last_full_sync', '2026-12-01 10:00:00')");
        raw.exec("INSERT INTO local_meta VALUES ('o1', '/c/o1.pdf', '2026-12-01 11:00:00')");
    }

    LogCapture log(kMigrations);
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(log.lines(), c.expected_log);

    RawDb raw(path);
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "3");
    // Each row is flattened to id|name|carts|auto_eligible|print_eligible; print_eligible is 0 in
    // both cases since it is added by step 3 with default 0.
    EXPECT_EQ(raw.column("SELECT id || '|' || name || '|' || carts || '|' || auto_eligible || '|' || print_eligible "
                         "FROM orders ORDER BY id"),
              (std::vector<std::string>{"o1|Kowalski|[1,2]|0|0", c.version >= 2 ? "o2|Nowak|[0]|1|0" : "o2|Nowak|[0]|0|0"}));
    EXPECT_EQ(raw.column("SELECT order_id || cart || status || acked FROM order_files ORDER BY cart"),
              (std::vector<std::string>{"o11done1", "o12queued0"}));
    EXPECT_EQ(raw.scalar("SELECT value FROM sync_state WHERE key = 'last_full_sync'"), "2026-12-01 10:00:00");
    // The third value inserted into local_meta by position is read back by column name after
    // migrating.
    EXPECT_EQ(raw.scalar("SELECT card_printed_at FROM local_meta WHERE order_id = 'o1'"), "2026-12-01 11:00:00");
}

// The name lambda turns each case into a test name such as from_version_1.
INSTANTIATE_TEST_SUITE_P(Versions, DatabaseMigration,
                         ::testing::Values(OldVersionCase{1, {"Migracja bazy do wersji 2", "Migracja bazy do wersji 3"}},
                                           OldVersionCase{2, {"Migracja bazy do wersji 3"}}),
                         [](const auto& i) { return "from_version_" + std::to_string(i.param.version); });

// A user_version above the newest known step is not touched: open succeeds, no step runs, and the
// unknown table and its row stay.
TEST(Database, NewerVersionIsLeftAlone) {
    ScratchDir dir;
    const auto path = dir / "zv.db";
    {
        RawDb raw(path);
        raw.exec("CREATE TABLE future (x); INSERT INTO future VALUES (42); PRAGMA user_version = 7;");
    }
    LogCapture log(kMigrations);
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(log.lines().empty());
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "7");
    EXPECT_EQ(schema_names(raw, "table"), std::vector<std::string>{"future"});
    EXPECT_EQ(raw.scalar("SELECT x FROM future"), "42");
}

TEST(Database, FailingStepIsRolledBackAndLeavesNoTransactionOpen) {
    ScratchDir dir;
    const auto path = dir / "zv.db";
    {
        // Version 1 by its number, yet the column of step 2 is already there.
        RawDb raw(path);
        raw.exec(testing::kSchemaV1);
        raw.exec("ALTER TABLE orders ADD COLUMN auto_eligible INTEGER NOT NULL DEFAULT 0");
    }
    RawDb conn(path);
    LogCapture log(kMigrations);
    // run_migrations is called directly on a raw connection so the handle can still be inspected
    // after the failure.
    Status st = run_migrations(conn.get());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), AppError::Kind::Db);
    // SQLite's own error text is carried in the message, showing step 2's ALTER TABLE hit the
    // column that already exists.
    EXPECT_NE(st.error().message().find("duplicate column name"), std::string::npos) << st.error().message();
    // sqlite3_get_autocommit is nonzero only when no transaction is open, so a failing step must
    // end the transaction it began.
    EXPECT_TRUE(sqlite3_get_autocommit(conn.get())) << "the step's transaction was left open";
    // The version stays at 1 and no step line is logged for a step that failed.
    EXPECT_EQ(conn.scalar("PRAGMA user_version"), "1");
    EXPECT_TRUE(log.lines().empty());

    // The file is not held locked: another connection writes at once.
    RawDb other(path);
    // This write from a fresh connection succeeds at once only if conn left no write lock behind.
    other.exec("INSERT INTO sync_state VALUES ('k', 'v')");

    // Through open_database the same file still fails at step 2, reported with kind Db.
    auto db = open_database(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), AppError::Kind::Db);
}

TEST(Database, FailingFirstStepLeavesNoPartOfTheSchema) {
    ScratchDir dir;
    const auto path = dir / "zv.db";
    {
        RawDb raw(path);
        // An orders table of another shape makes step 1 fail; the checks below find version 0, no
        // new table and no index, so none of step 1 is kept.
        raw.exec("CREATE TABLE orders (something_else TEXT)");
    }
    auto db = open_database(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), AppError::Kind::Db);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "0");
    EXPECT_EQ(schema_names(raw, "table"), std::vector<std::string>{"orders"});
    EXPECT_TRUE(schema_names(raw, "index").empty());
}

TEST(Database, FileThatIsNotADatabaseIsADbError) {
    ScratchDir dir;
    {
        std::ofstream out(dir / "zv.db", std::ios::binary);
        // 4096 bytes of filler with no SQLite header, so SQLite refuses the file and the failure
        // is reported as Db.
        out << std::string(4096, 'x');
    }
    auto db = open_database(dir / "zv.db");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), AppError::Kind::Db);
    // rfind(prefix, 0) == 0 checks that the message starts with the Db error prefix.
    EXPECT_EQ(db.error().message().rfind("Błąd bazy danych: ", 0), 0u);
}

TEST(Database, ParentThatCannotBeCreatedIsAnIoError) {
    ScratchDir dir;
    {
        // A plain file sits where a folder is needed, so creating the parent folders fails before
        // SQLite is reached, giving Io rather than Db.
        std::ofstream out(dir / "file");
        out << "x";
    }
    auto db = open_database(dir / "file" / "sub" / "zv.db");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), AppError::Kind::Io);
}

TEST(Database, UriFileNamesAreAccepted) {
    ScratchDir dir;
    // A file: URI with a query part must reach SQLite as a URI, not be split as a path whose
    // parent folders get created.
    const std::string uri = "file:" + (dir / "uri.db").string() + "?cache=private";
    auto db = open_database(uri);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(std::filesystem::exists(dir / "uri.db"));
    EXPECT_FALSE(std::filesystem::exists("file:")) << "the URI was taken for a folder";
}

TEST(Database, JobsRunOneAtATimeOnTheBlockingPool) {
    ScratchDir dir;
    auto db = open_database(dir / "zv.db");
    ASSERT_TRUE(db.ok());
    testing::exec(*db, "INSERT INTO sync_state VALUES ('n', '0')");

    // Read, pause, write: only safe when no other job can run in between.
    std::vector<Job<void>> jobs;
    for (int i = 0; i < 40; ++i) {
        // Each job reads n, sleeps 1 ms and writes n + 1; two overlapping jobs would read the same
        // value and lose an increment, so 40 comes out only if the jobs run strictly one after
        // another.
        jobs.push_back(db->run_blocking([](sqlite3* conn) -> Status {
            auto v = std::stoi(RawDb::query(conn, "SELECT value FROM sync_state WHERE key = 'n'").at(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            RawDb::query(conn, "UPDATE sync_state SET value = '" + std::to_string(v + 1) + "' WHERE key = 'n'");
            return {};
        }));
    }
    for (auto& j : jobs) ASSERT_TRUE(j.wait().ok());
    EXPECT_EQ(testing::query(*db, "SELECT value FROM sync_state"), std::vector<std::string>{"40"});
}

TEST(Database, JobThatCrashesPoisonsTheLockForEveryLaterJob) {
    ScratchDir dir;
    auto db = open_database(dir / "zv.db");
    ASSERT_TRUE(db.ok());
    // The exception thrown inside the job comes back as an error result whose message starts with
    // "blocking task: ", instead of escaping the worker.
    auto crashed = db->run_blocking([](sqlite3*) -> Result<int> { throw std::runtime_error("disk on fire"); });
    auto r = crashed.wait();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("blocking task: ", 0), 0u) << r.error().message();

    bool ran = false;
    // After the crash this job is never run: ran stays false and the result is the poisoned-lock
    // error.
    auto later = db->run_blocking([&](sqlite3*) -> Result<int> {
        ran = true;
        return 1;
    });
    auto l = later.wait();
    ASSERT_FALSE(l.ok());
    // to_json gives the code and message; a poisoned lock has code other.
    EXPECT_EQ(l.error().to_json().dump(), R"({"code":"other","message":"poisoned lock: another task failed inside"})");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zv
