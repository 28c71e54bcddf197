/*
 * Tests the order repository on a fixture database: upsert_orders inserting and updating orders
 * and their per-cart file rows while reporting new and changed ids, rollback of a failed batch or
 * purge, the status map, purging old and long-deleted orders with their file and local_meta rows,
 * lenient reading of stored carts and file names through load_order_files_db, the sync-state store
 * and the eligibility resets. OrdersRepo wraps the calls so a failed step reports its message and
 * the checks read columns back with raw SQL.
 */
#include <gtest/gtest.h>

#include "db/files_repo.h"
#include "db/orders_repo.h"
#include "support/db_fixture.h"
#include "time_text.h"

namespace zv {
namespace {

// A minimal order created now with size 1234; carts default to empty.
ApiOrder order(const std::string& id, std::vector<std::int64_t> carts = {}) {
    ApiOrder o;
    o.id = id;
    o.name = "Zamówienie " + id;
    o.created_at = now_utc_str();
    o.status = "new";
    o.size = 1234;
    o.carts = std::move(carts);
    return o;
}

class OrdersRepo : public testing::DbFixture {
protected:
    // On failure records the message and returns an empty outcome, so the checks fail on its
    // lists.
    UpsertOutcome upsert(const std::vector<ApiOrder>& orders, bool eligible) {
        auto r = on_conn([&](sqlite3* c) { return upsert_orders(c, orders, eligible); });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return r.ok() ? *r : UpsertOutcome{};
    }
    // Pastes id and expression into the query text; callers pass only test-made ids.
    std::string col(const std::string& id, const std::string& expr) {
        return q1("SELECT " + expr + " FROM orders WHERE id = '" + id + "'");
    }
};

// A new order gets both eligibility flags set, carts [0] when none are given, and one pending file
// row per cart.
TEST_F(OrdersRepo, NewOrderGetsFlagsPendingFilesAndStoredTexts) {
    ApiOrder a = order("a");
    a.file_name = "a.zip";
    ApiOrder b = order("b", {1, 2});
    b.total_photos = 12;
    b.license_id = "7";
    b.license_name = "Studio";
    b.md5 = "abc";
    b.url = "https://x/b";
    b.file_names = {"b1.zip", "b2.zip"};
    b.urls = {"u1", "u2"};
    auto out = upsert({a, b}, true);
    EXPECT_EQ(out.new_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(out.changed_ids.empty());

    // The expression joins auto_eligible, print_eligible and carts, so "11[0]" means both flags
    // set and cart 0.
    EXPECT_EQ(col("a", "auto_eligible || print_eligible || carts"), "11[0]");
    // raw_json keeps only the five file fields in key order, absent ones as null or empty arrays.
    EXPECT_EQ(col("a", "raw_json"), R"({"file_name":"a.zip","file_names":[],"md5":null,"url":null,"urls":[]})");
    EXPECT_EQ(q("SELECT cart || status FROM order_files WHERE order_id = 'a'"), std::vector<std::string>{"0pending"});

    EXPECT_EQ(col("b", "carts"), "[1,2]");
    EXPECT_EQ(col("b", "raw_json"),
              R"({"file_name":null,"file_names":["b1.zip","b2.zip"],"md5":"abc","url":"https://x/b","urls":["u1","u2"]})");
    EXPECT_EQ(col("b", "name || '|' || size || '|' || total_photos || '|' || license_id || '|' || license_name"),
              "Zamówienie b|1234|12|7|Studio");
    // Neither mark is set, and last_seen_at has 19 characters, the length of a "YYYY-MM-DD
    // HH:MM:SS" time.
    EXPECT_EQ(col("b", "ifnull(deleted_at, 'NULL') || ifnull(downloaded_at, 'NULL') || length(last_seen_at)"),
              "NULLNULL19");
    EXPECT_EQ(q("SELECT cart || status FROM order_files WHERE order_id = 'b' ORDER BY cart"),
              (std::vector<std::string>{"1pending", "2pending"}));
}

// An update with eligible false keeps the flags as first written: a rename changes columns but is
// not reported, a deletion mark is, existing file statuses stay, and a new cart gets its own
// pending row.
TEST_F(OrdersRepo, UpdateRewritesColumnsButNeverTheFlags) {
    upsert({order("a", {1})}, true);
    x("UPDATE order_files SET status = 'done'");

    ApiOrder renamed = order("a", {1});
    renamed.name = "Nowa nazwa";
    auto out = upsert({renamed}, false);
    EXPECT_TRUE(out.new_ids.empty());
    EXPECT_TRUE(out.changed_ids.empty()) << "a new name alone is no change";
    EXPECT_EQ(col("a", "name || auto_eligible || print_eligible"), "Nowa nazwa11");

    ApiOrder deleted = renamed;
    deleted.deleted_at = "2026-12-15 10:00:00";
    out = upsert({deleted}, false);
    EXPECT_EQ(out.changed_ids, std::vector<std::string>{"a"});
    // Marking the order deleted leaves its file rows as they were.
    EXPECT_EQ(q("SELECT status FROM order_files WHERE order_id = 'a'"), std::vector<std::string>{"done"});

    ApiOrder grown = deleted;
    grown.carts = {1, 2};
    out = upsert({grown}, false);
    // Growing the carts adds a row but is not reported as a change.
    EXPECT_TRUE(out.changed_ids.empty());
    EXPECT_EQ(q("SELECT cart || status FROM order_files WHERE order_id = 'a' ORDER BY cart"),
              (std::vector<std::string>{"1done", "2pending"}));
}

struct ChangeCase {
    const char* name;
    std::function<void(ApiOrder&)> change;
    bool counts;
};

class OrdersRepoChange : public OrdersRepo, public ::testing::WithParamInterface<ChangeCase> {};

// Each case changes one field of a stored order; only the status, the deletion mark and any change
// to the download mark, even a one-second one, report the order as changed.
TEST_P(OrdersRepoChange, OnlyStatusDeletionAndDownloadMarkCountAsChanges) {
    ApiOrder base = order("a", {1});
    base.downloaded_at = "2026-12-01 00:00:00";
    upsert({base}, true);
    ApiOrder next = base;
    GetParam().change(next);
    auto out = upsert({next}, true);
    EXPECT_TRUE(out.new_ids.empty());
    EXPECT_EQ(out.changed_ids.size(), GetParam().counts ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrdersRepoChange,
    ::testing::Values(ChangeCase{"status", [](ApiOrder& o) { o.status = "done"; }, true},
                      ChangeCase{"deleted", [](ApiOrder& o) { o.deleted_at = "2026-12-02 00:00:00"; }, true},
                      ChangeCase{"download_mark_cleared", [](ApiOrder& o) { o.downloaded_at.reset(); }, true},
                      ChangeCase{"download_mark_other_text", [](ApiOrder& o) { o.downloaded_at = "2026-12-01 00:00:01"; },
                                 true},
                      ChangeCase{"nothing", [](ApiOrder&) {}, false},
                      ChangeCase{"size", [](ApiOrder& o) { o.size = 1; }, false},
                      ChangeCase{"licence", [](ApiOrder& o) { o.license_id = "9"; }, false},
                      ChangeCase{"carts", [](ApiOrder& o) { o.carts = {1, 2, 3}; }, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(OrdersRepo, FailureInsideAPageLeavesNothingOfIt) {
    upsert({order("before")}, true);
    // The trigger aborts the insert of order c, the third of the batch.
    x("CREATE TRIGGER refuse_c BEFORE INSERT ON orders WHEN NEW.id = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = on_conn([&](sqlite3* c) { return upsert_orders(c, {order("a"), order("b", {1, 2}), order("c")}, true); });
    ASSERT_FALSE(r.ok());
    // The trigger's text follows the database error prefix.
    EXPECT_EQ(r.error().message(), "Błąd bazy danych: refused");
    EXPECT_EQ(q("SELECT id FROM orders"), std::vector<std::string>{"before"});
    // The pending rows written for a and b went back with the batch, leaving only the row of
    // "before".
    EXPECT_EQ(q("SELECT order_id FROM order_files"), std::vector<std::string>{"before"});
    // The connection is usable at once: no transaction was left open.
    x("DROP TRIGGER refuse_c");
    // Once the trigger is dropped the same order inserts as new.
    EXPECT_EQ(upsert({order("c")}, true).new_ids, std::vector<std::string>{"c"});
}

TEST_F(OrdersRepo, StatusMapLeavesOutUnknownIds) {
    ApiOrder a = order("a");
    a.status = "printed";
    upsert({a, order("b")}, true);
    // The unknown id zzz is left out of the map rather than mapped to an empty status.
    auto m = on_conn([](sqlite3* c) { return load_order_status_map(c, {"a", "zzz", "b"}); });
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(*m, (std::map<std::string, std::string>{{"a", "printed"}, {"b", "new"}}));
}

TEST_F(OrdersRepo, PurgeRemovesOldAndLongDeletedOrdersWithTheirRows) {
    auto at = [](std::int64_t seconds_ago) { return utc_time_text(unix_seconds_now() - seconds_ago); };
    ApiOrder old_created = order("created_31_days_ago");
    old_created.created_at = at(31 * 86400);
    ApiOrder deleted_long = order("deleted_2_days_ago");
    deleted_long.deleted_at = at(2 * 86400);
    ApiOrder deleted_recent = order("deleted_12_hours_ago");
    deleted_recent.deleted_at = at(12 * 3600);
    ApiOrder young = order("created_yesterday");
    young.created_at = at(86400);
    upsert({old_created, deleted_long, deleted_recent, young}, true);
    x("INSERT INTO local_meta VALUES ('created_31_days_ago', '/c.pdf', NULL), ('created_yesterday', '/y.pdf', NULL)");

    // With 30 days, the order created 31 days ago goes, as does the one deleted 2 days ago; the
    // one deleted 12 hours ago stays.
    auto removed = on_conn([](sqlite3* c) { return purge_old_orders(c, 30); });
    ASSERT_TRUE(removed.ok());
    std::vector<std::string> ids = *removed;
    // Sorted because the removed ids are compared as a set.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"created_31_days_ago", "deleted_2_days_ago"}));
    EXPECT_EQ(q("SELECT id FROM orders ORDER BY id"),
              (std::vector<std::string>{"created_yesterday", "deleted_12_hours_ago"}));
    EXPECT_EQ(q("SELECT DISTINCT order_id FROM order_files ORDER BY order_id"),
              (std::vector<std::string>{"created_yesterday", "deleted_12_hours_ago"}));
    // The purged order's local_meta row goes with it.
    EXPECT_EQ(q("SELECT order_id FROM local_meta"), std::vector<std::string>{"created_yesterday"});

    // A day count beyond any calendar removes nothing more and does not overflow.
    auto none = on_conn([](sqlite3* c) { return purge_old_orders(c, INT64_MAX); });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(OrdersRepo, FailedPurgeIsRolledBack) {
    ApiOrder old_created = order("old");
    old_created.created_at = "2000-01-01 00:00:00";
    upsert({old_created}, true);
    // The trigger refuses every delete from orders, so the purge fails partway.
    x("CREATE TRIGGER keep BEFORE DELETE ON orders BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto r = on_conn([](sqlite3* c) { return purge_old_orders(c, 30); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
    // Whatever the purge deleted before the refusal is rolled back, so the file row is still
    // there.
    EXPECT_EQ(q("SELECT order_id FROM order_files"), std::vector<std::string>{"old"}) << "file rows came back";
}

struct ArchiveCase {
    const char* name;
    std::string carts;
    std::string raw_json;
    std::vector<std::int64_t> expected_carts;
    std::optional<std::string> expected_file_name;
    std::vector<std::string> expected_file_names;
};

class OrdersRepoArchive : public OrdersRepo, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(OrdersRepoArchive, ReadsStoredNamesLeniently) {
    const auto& c = GetParam();
    upsert({order("a")}, true);
    // Writes carts and raw_json through a bound statement, storing texts that upsert_orders would
    // never write; its results are not checked.
    on_conn([&](sqlite3* conn) -> Status {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(conn, "UPDATE orders SET carts = ?1, raw_json = ?2 WHERE id = 'a'", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, c.carts.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, c.raw_json.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        return {};
    });
    // Runs on the fixture's database handle rather than a connection and is waited on for its
    // result.
    auto info = load_order_files_db(db_, "a").wait();
    ASSERT_TRUE(info.ok());
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->name, "Zamówienie a");
    EXPECT_EQ((*info)->carts, c.expected_carts);
    EXPECT_EQ((*info)->file_name, c.expected_file_name);
    EXPECT_EQ((*info)->file_names, c.expected_file_names);
}

// Carts that are not a JSON array of whole numbers read as [0], while an empty array stays empty;
// a non-string file_name is absent, non-string entries of file_names are dropped, a non-array
// file_names reads as empty, and raw_json that is not an object gives no names.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrdersRepoArchive,
    ::testing::Values(
        ArchiveCase{"as_written", "[1,2]", R"({"file_name":"a.zip","file_names":["x","y"],"md5":null,"url":null,"urls":[]})",
                    {1, 2}, "a.zip", {"x", "y"}},
        ArchiveCase{"carts_unreadable", "not json", R"({})", {0}, std::nullopt, {}},
        ArchiveCase{"carts_with_text", R"([1,"2"])", R"({})", {0}, std::nullopt, {}},
        ArchiveCase{"carts_with_fraction", "[1.5]", R"({})", {0}, std::nullopt, {}},
        ArchiveCase{"carts_object", R"({"a":1})", R"({})", {0}, std::nullopt, {}},
        ArchiveCase{"carts_empty_array", "[]", R"({})", {}, std::nullopt, {}},
        ArchiveCase{"file_name_number", "[0]", R"({"file_name":5,"file_names":["a",3,"b",null]})", {0}, std::nullopt,
                    {"a", "b"}},
        ArchiveCase{"file_names_not_array", "[0]", R"({"file_name":"n.zip","file_names":"x"})", {0}, "n.zip", {}},
        ArchiveCase{"raw_unreadable", "[0]", "{broken", {0}, std::nullopt, {}},
        ArchiveCase{"raw_array", "[0]", R"(["a.zip"])", {0}, std::nullopt, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(OrdersRepo, ArchiveInfoOfAnUnknownOrderIsAbsent) {
    // An unknown order is a success with no value, not an error.
    auto info = load_order_files_db(db_, "nobody").wait();
    ASSERT_TRUE(info.ok());
    EXPECT_FALSE(info->has_value());
}

TEST_F(OrdersRepo, ArchiveLookupOnAPoisonedLockRunsNoStatement) {
    // A task that throws inside run_blocking fails and poisons the lock.
    auto crashed = db_.run_blocking([](sqlite3*) -> Status { throw std::runtime_error("x"); });
    ASSERT_FALSE(crashed.wait().ok());
    // The next lookup fails with the poisoned-lock message instead of running its statement.
    auto info = load_order_files_db(db_, "a").wait();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), "poisoned lock: another task failed inside");
}

TEST_F(OrdersRepo, SyncStateIsCreatedAndReplaced) {
    auto get = [&](const char* key) {
        auto r = on_conn([&](sqlite3* c) { return get_sync_state(c, key); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::nullopt;
    };
    // A key never set reads as no value.
    EXPECT_EQ(get("last_sync"), std::nullopt);
    ASSERT_TRUE(on_conn([](sqlite3* c) { return set_sync_state(c, "last_sync", "1"); }).ok());
    ASSERT_TRUE(on_conn([](sqlite3* c) { return set_sync_state(c, "last_sync", "2"); }).ok());
    EXPECT_EQ(get("last_sync"), std::optional<std::string>("2"));
    // Setting the key twice keeps a single row holding the last value.
    EXPECT_EQ(q1("SELECT COUNT(*) FROM sync_state"), "1");
}

TEST_F(OrdersRepo, EligibilityResetsClearEveryOrder) {
    upsert({order("a"), order("b")}, true);
    // Each reset clears its own flag on every order: auto first, then print.
    ASSERT_TRUE(on_conn([](sqlite3* c) { return reset_auto_eligible(c); }).ok());
    EXPECT_EQ(q("SELECT auto_eligible || print_eligible FROM orders"), (std::vector<std::string>{"01", "01"}));
    ASSERT_TRUE(on_conn([](sqlite3* c) { return reset_print_eligible(c); }).ok());
    EXPECT_EQ(q("SELECT auto_eligible || print_eligible FROM orders"), (std::vector<std::string>{"00", "00"}));
}

}  // namespace
}  // namespace zv
