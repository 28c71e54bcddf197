/*
 * Tests the order_files repository functions against a database set up by DbFixture. Rows are
 * seeded with raw SQL through file(), each function runs on the fixture's connection through
 * on_conn, and stored columns are read back as concatenated strings for exact comparison.
 * updated_at is seeded with a fixed old stamp, so touched() tells whether a call rewrote the row.
 * Two parameterized suites cover the status guard of set_file_status_from and the per-status
 * repair rules of recover_after_restart with auto-extract on and off.
 */
#include <gtest/gtest.h>

#include "db/files_repo.h"
#include "support/db_fixture.h"
#include "time_text.h"

namespace zv {
namespace {

class FilesRepo : public testing::DbFixture {
protected:
    // Quotes a value as an SQL literal by doubling every single quote, so it's becomes 'it''s'.
    static std::string lit(const std::string& v) {
        std::string out = "'";
        for (char ch : v) out += ch == '\'' ? std::string("''") : std::string(1, ch);
        return out + "'";
    }
    // Inserts one row stamped with the fixed updated_at; extra_cols and extra_vals must each start
    // with ", " and list matching columns and raw SQL values.
    void file(const std::string& order, int cart, const std::string& status, const std::string& extra_cols = "",
              const std::string& extra_vals = "") {
        x("INSERT INTO order_files (order_id, cart, status, updated_at" + extra_cols + ") VALUES ('" + order + "', " +
          std::to_string(cart) + ", " + lit(status) + ", '2000-01-01 00:00:00'" + extra_vals + ")");
    }
    // Returns the single value of the SQL expression cols for the row of that order and cart.
    std::string row(const std::string& order, int cart, const std::string& cols) {
        return q1("SELECT " + cols + " FROM order_files WHERE order_id = '" + order + "' AND cart = " +
                  std::to_string(cart));
    }
    // True when updated_at no longer holds the seeded stamp, meaning the call under test rewrote
    // the row.
    bool touched(const std::string& order, int cart) { return row(order, cart, "updated_at") != "2000-01-01 00:00:00"; }
};

TEST_F(FilesRepo, InsertPendingKeepsExistingRowsAndStampsNewOnesAlike) {
    file("o1", 0, "done", ", attempts, zip_path", ", 3, '/z/o1.zip'");
    // Inserting (o1, 0) again leaves the existing row as it was: status, attempts, path and stamp
    // all stay.
    ASSERT_TRUE(on_conn([](sqlite3* c) { return insert_pending_files(c, "o1", {0}); }).ok());
    EXPECT_EQ(row("o1", 0, "status || attempts || zip_path || updated_at"), "done3/z/o1.zip2000-01-01 00:00:00");

    ASSERT_TRUE(on_conn([](sqlite3* c) { return insert_pending_files(c, "o2", {1, 2}); }).ok());
    // New rows start as pending with zero bytes done, zero attempts and not acked.
    EXPECT_EQ(q("SELECT cart || status || bytes_done || attempts || acked FROM order_files WHERE order_id = 'o2' "
                "ORDER BY cart"),
              (std::vector<std::string>{"1pending000", "2pending000"}));
    // Both rows of one call carry the same stamp, and its 19 characters fit a "YYYY-MM-DD
    // HH:MM:SS" text.
    EXPECT_EQ(q1("SELECT COUNT(DISTINCT updated_at) FROM order_files WHERE order_id = 'o2'"), "1");
    EXPECT_EQ(row("o2", 1, "length(updated_at)"), "19");
}

struct GuardCase {
    const char* name;
    // Status of the seeded row, or nullopt when no row is seeded.
    std::optional<std::string> current;  // nothing: no row at all
    std::vector<std::string> allowed;
    // Whether the call is expected to report a change and rewrite the row.
    bool changes;
};

class FilesRepoGuard : public FilesRepo, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(FilesRepoGuard, ChangesStatusOnlyFromAllowedOnes) {
    const auto& c = GetParam();
    if (c.current) file("o1", 1, *c.current);
    auto r = on_conn([&](sqlite3* conn) { return set_file_status_from(conn, "o1", 1, c.allowed, "downloading"); });
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The result tells whether a row changed; a row left alone keeps both its status and its
    // stamp.
    EXPECT_EQ(*r, c.changes);
    if (c.current) {
        EXPECT_EQ(row("o1", 1, "status"), c.changes ? "downloading" : *c.current);
        EXPECT_EQ(touched("o1", 1), c.changes);
    }
}

// The last two cases show statuses are bound as data: a quote in a status matches literally, and
// an injected OR clause matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesRepoGuard,
    ::testing::Values(GuardCase{"from_allowed", "queued", {"queued"}, true},
                      GuardCase{"from_other", "downloading", {"queued"}, false},
                      GuardCase{"one_of_several", "throttled", {"queued", "failed_retryable", "throttled"}, true},
                      GuardCase{"none_allowed", "queued", {}, false},
                      GuardCase{"missing_file", std::nullopt, {"queued"}, false},
                      GuardCase{"quote_in_status_is_data", "it's", {"it's"}, true},
                      GuardCase{"injection_is_data", "queued", {"x') OR ('1'='1"}, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(FilesRepo, ProgressStoresBytesAndLeavesStatus) {
    file("o1", 1, "downloading");
    ASSERT_TRUE(on_conn([](sqlite3* c) { return update_file_progress(c, "o1", 1, 500, 1000); }).ok());
    EXPECT_EQ(row("o1", 1, "bytes_done || '/' || bytes_total || status"), "500/1000downloading");
    // An empty total is written as NULL rather than keeping the earlier 1000, as 700/NULL shows.
    ASSERT_TRUE(on_conn([](sqlite3* c) { return update_file_progress(c, "o1", 1, 700, std::nullopt); }).ok());
    EXPECT_EQ(row("o1", 1, "bytes_done || '/' || ifnull(bytes_total, 'NULL')"), "700/NULL");
    EXPECT_TRUE(touched("o1", 1));
}

TEST_F(FilesRepo, ListingGivesCartsInOrderWithEveryField) {
    file("o1", 3, "queued");
    file("o1", 0, "done", ", zip_path, extracted_path, bytes_total, bytes_done, attempts, next_retry_at, acked, error",
         ", '/z.zip', '/x', 10, 10, 2, '2026-01-01 00:00:00', 1, 'bad'");
    file("o1", 1, "pending");
    file("other", 2, "queued");
    auto files = on_conn([](sqlite3* c) { return list_order_files(c, "o1"); });
    ASSERT_TRUE(files.ok());
    // Rows come back sorted by cart although inserted as 3, 0, 1, and the row of another order is
    // left out.
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0], (OrderFile{"o1", 0, "done", "/z.zip", "/x", 10, 10, 2, "2026-01-01 00:00:00", true, "bad"}));
    EXPECT_EQ((*files)[1].cart, 1);
    EXPECT_EQ((*files)[2].cart, 3);
    // NULL columns become empty optionals and acked 0 becomes false.
    EXPECT_EQ((*files)[2], (OrderFile{"o1", 3, "queued", {}, {}, {}, 0, 0, {}, false, {}}));

    // An order with no rows gives success with an empty list, not an error.
    auto none = on_conn([](sqlite3* c) { return list_order_files(c, "nobody"); });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(FilesRepo, ListingFailsOnAValueOfTheWrongType) {
    file("o1", 0, "queued");
    // Text where an integer is read makes the whole listing fail as a Db error instead of
    // returning a row.
    x("UPDATE order_files SET bytes_done = 'many'");
    auto files = on_conn([](sqlite3* c) { return list_order_files(c, "o1"); });
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().kind(), AppError::Kind::Db);
}

TEST_F(FilesRepo, OrderFileJsonForThePage) {
    OrderFile f{"o1", 2, "failed_retryable", std::nullopt, std::nullopt, std::nullopt, 0, 1, "2026-01-01 00:00:00",
                false, "Błąd"};
    // Here empty optionals are written as null, not left out, under camelCase keys.
    EXPECT_EQ(f.to_json().dump(),
              R"({"orderId":"o1","cart":2,"status":"failed_retryable","zipPath":null,"extractedPath":null,)"
              R"("bytesTotal":null,"bytesDone":0,"attempts":1,"nextRetryAt":"2026-01-01 00:00:00","acked":false,)"
              R"("error":"Błąd"})");
}

TEST_F(FilesRepo, AckMarksTheFile) {
    file("o1", 1, "downloaded");
    ASSERT_TRUE(on_conn([](sqlite3* c) { return ack_file(c, "o1", 1); }).ok());
    EXPECT_EQ(row("o1", 1, "acked || status"), "1downloaded");
    EXPECT_TRUE(touched("o1", 1));
}

TEST_F(FilesRepo, FailCountsAttemptsOnlyWhenAsked) {
    file("o1", 1, "downloading", ", attempts, error, next_retry_at", ", 4, 'old', 'old'");
    // With counting on, attempts goes from 4 to 5 and error and next retry time are replaced.
    ASSERT_TRUE(on_conn([](sqlite3* c) {
                    return fail_file(c, "o1", 1, "failed_retryable", "timeout", "2026-12-16 13:00:00", true);
                }).ok());
    EXPECT_EQ(row("o1", 1, "status || '|' || attempts || '|' || error || '|' || next_retry_at"),
              "failed_retryable|5|timeout|2026-12-16 13:00:00");
    // With counting off, attempts stays 5, and empty error and retry time are written as NULL.
    ASSERT_TRUE(on_conn([](sqlite3* c) {
                    return fail_file(c, "o1", 1, "failed_terminal", std::nullopt, std::nullopt, false);
                }).ok());
    EXPECT_EQ(row("o1", 1, "status || '|' || attempts || '|' || ifnull(error, 'NULL') || '|' || "
                           "ifnull(next_retry_at, 'NULL')"),
              "failed_terminal|5|NULL|NULL");
}

TEST_F(FilesRepo, PathsAreSetButNeverCleared) {
    file("o1", 1, "downloaded", ", zip_path", ", '/a.zip'");
    // An empty path leaves that column as it was, so a stored path can be replaced but never
    // emptied.
    ASSERT_TRUE(on_conn([](sqlite3* c) { return set_file_paths(c, "o1", 1, std::nullopt, "/out/o1"); }).ok());
    EXPECT_EQ(row("o1", 1, "zip_path || '|' || extracted_path"), "/a.zip|/out/o1");
    ASSERT_TRUE(on_conn([](sqlite3* c) { return set_file_paths(c, "o1", 1, "/b.zip", std::nullopt); }).ok());
    EXPECT_EQ(row("o1", 1, "zip_path || '|' || extracted_path"), "/b.zip|/out/o1");
}

TEST_F(FilesRepo, RequeueWithAndWithoutReset) {
    const std::string cols = ", zip_path, attempts, error, next_retry_at, bytes_done, bytes_total";
    const std::string vals = ", '/a.zip', 3, 'e', '2026-01-01 00:00:00', 99, 99";
    file("o1", 1, "failed_terminal", cols, vals);
    file("o1", 2, "extract_failed", cols, vals);
    ASSERT_TRUE(on_conn([](sqlite3* c) { return requeue_file(c, "o1", 1, false); }).ok());
    ASSERT_TRUE(on_conn([](sqlite3* c) { return requeue_file(c, "o1", 2, true); }).ok());
    const std::string shown = "status || '|' || ifnull(zip_path, 'NULL') || '|' || attempts || '|' || "
                              "ifnull(error, 'NULL') || '|' || ifnull(next_retry_at, 'NULL') || '|' || bytes_done || "
                              "'|' || ifnull(bytes_total, 'NULL')";
    // Without reset the row is queued, error and retry time cleared and bytes_done zeroed, while
    // attempts and bytes_total stay.
    EXPECT_EQ(row("o1", 1, shown), "queued|/a.zip|3|NULL|NULL|0|99");
    // The reset forgets the recorded size (the copy on disk no longer counts
    // as complete) but keeps the path, the name the new download keeps.
    EXPECT_EQ(row("o1", 2, shown), "queued|/a.zip|0|NULL|NULL|0|NULL");
}

// One seeded row and the status expected after recovery with auto-extract on and with it off.
struct RecoverCase {
    const char* name;
    std::string status;
    int acked;
    const char* zip;        // nullptr: NULL
    const char* extracted;  // nullptr: NULL
    std::string after_with_auto_extract;
    std::string after_without;
};

class FilesRepoRecovery : public FilesRepo, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(FilesRepoRecovery, RepairsWhatAPreviousRunLeftHalfDone) {
    const auto& c = GetParam();
    auto lit = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    // The row is seeded afresh for each setting, since recovery may change it.
    for (int auto_extract = 0; auto_extract < 2; ++auto_extract) {
        x("DELETE FROM order_files");
        file("o1", 1, c.status, ", acked, zip_path, extracted_path, attempts, error, bytes_done",
             ", " + std::to_string(c.acked) + ", " + lit(c.zip) + ", " + lit(c.extracted) + ", 2, 'e', 5");
        // recover_after_restart takes the fixture's database itself, not a bare connection.
        ASSERT_TRUE(recover_after_restart(db_, auto_extract == 1).ok());
        const std::string expected = auto_extract ? c.after_with_auto_extract : c.after_without;
        EXPECT_EQ(row("o1", 1, "status"), expected) << "autoExtract " << auto_extract;
        // The row is rewritten only when recovery changes its status.
        EXPECT_EQ(touched("o1", 1), expected != c.status);
        // Attempts, error, progress and paths stay as they were.
        EXPECT_EQ(row("o1", 1, "attempts || error || bytes_done"), "2e5");
    }
}

// downloading becomes queued, extracting becomes extract_failed, and downloaded with a zip but no
// extracted path becomes queued only with auto-extract on, whether acked or not; the other rows
// stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesRepoRecovery,
    ::testing::Values(
        RecoverCase{"downloading", "downloading", 0, nullptr, nullptr, "queued", "queued"},
        RecoverCase{"extracting", "extracting", 1, "/a.zip", nullptr, "extract_failed", "extract_failed"},
        RecoverCase{"downloaded_acked_unextracted", "downloaded", 1, "/a.zip", nullptr, "queued", "downloaded"},
        RecoverCase{"downloaded_not_acked", "downloaded", 0, "/a.zip", nullptr, "queued", "downloaded"},
        RecoverCase{"downloaded_without_path", "downloaded", 1, nullptr, nullptr, "downloaded", "downloaded"},
        RecoverCase{"downloaded_and_extracted", "downloaded", 1, "/a.zip", "/x", "downloaded", "downloaded"},
        RecoverCase{"queued_untouched", "queued", 0, nullptr, nullptr, "queued", "queued"},
        RecoverCase{"done_untouched", "done", 1, "/a.zip", "/x", "done", "done"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(FilesRepo, RecoveryOnAPoisonedLockRunsNothing) {
    file("o1", 1, "downloading");
    // A job that throws poisons the fixture's lock, so recovery gets only the poisoned-lock error.
    auto crashed = db_.run_blocking([](sqlite3*) -> Status { throw std::runtime_error("x"); });
    ASSERT_FALSE(crashed.wait().ok());
    Status st = recover_after_restart(db_, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "poisoned lock: another task failed inside");
}

TEST_F(FilesRepo, StatementErrorsAreDbErrors) {
    x("DROP TABLE order_files");
    Status st = on_conn([](sqlite3* c) { return ack_file(c, "o1", 1); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), AppError::Kind::Db);
    // The Db message is the fixed prefix followed by SQLite's own error text.
    EXPECT_EQ(st.error().message(), "Błąd bazy danych: no such table: order_files");
}

}  // namespace
}  // namespace zv
