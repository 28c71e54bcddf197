// One sync pass against the stand-in service: full and delta listings, the
// cursor, deleted orders, the purge with its card files, the paging bound and
// the events the page sees.
#include <gtest/gtest.h>

#include <fstream>

#include "log.h"
#include "summary/card_name.h"
#include "sync_test_support.h"

namespace zv {
namespace {

using testsupport::ServiceFixture;

// Each test gets a fresh fixture: service, database and recorded events.
class SyncPass : public ServiceFixture {};

// Seconds in a day, used to give orders their age in add_order and put_order.
constexpr std::int64_t kDay = 86400;

// Accepts an optional + or - and then digits only, across the full i64 range. Overflow, empty
// text, a lone sign, any white space, a decimal point, a double sign and absent input all give
// nullopt.
TEST(SyncText, ParseOptionalInt64) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"123", 123},
        {"+30", 30},
        {"-5", -5},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"+-5", std::nullopt},
        {"abc", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_optional_int64(c.text), c.value) << c.text.value_or("<absent>");
}

// Takes exactly "YYYY-MM-DD HH:MM:SS" as UTC and returns seconds since the epoch. The calendar is
// checked: a leap day exists only in leap years, months stop at 12 and hours at 23. A T separator,
// a zone suffix or a missing time is rejected.
TEST(SyncText, ParseUtcTimeText) {
    EXPECT_EQ(parse_utc_time_text("1970-01-01 00:00:00"), 0);
    EXPECT_EQ(parse_utc_time_text("2024-02-29 23:59:59"), 1709251199);
    EXPECT_EQ(parse_utc_time_text("2026-12-16 12:00:00"), 1797422400);
    for (const char* bad : {"2023-02-29 00:00:00", "2026-13-01 00:00:00", "2026-12-01T10:00:00",
                            "2026-12-01 10:00:00Z", "2026-12-01", "", "2026-12-01 24:00:00"})
        EXPECT_EQ(parse_utc_time_text(bad), std::nullopt) << bad;
}

// Ages run from 600 s to 72000 s. The full listing's path is orders/list/offset/size/cursor, so
// 120 orders take offsets 0, 50 and 100, and the third page's 20 orders end it. Orders stored by
// the full listing are marked neither auto- nor print-eligible.
TEST_F(SyncPass, FirstPassListsEverythingInPagesOfFifty) {
    std::int64_t newest = 0;
    for (int i = 0; i < 120; ++i) {
        auto& o = add_order("A" + std::to_string(1000 + i), (i + 1) * 600);
        newest = std::max(newest, o.created_unix);
    }
    ASSERT_TRUE(sync_once(deps()).ok());

    EXPECT_EQ(list_paths(), (std::vector<std::string>{"orders/list/0/50/0", "orders/list/50/50/0",
                                                      "orders/list/100/50/0"}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "120");
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders WHERE auto_eligible = 0 AND print_eligible = 0"), "120");
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'initial_sync_done'"), "1");
    // Worked value: the cursor is the newest creation time minus 2 seconds.
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'last_delta_ts'"), std::to_string(newest - 2));
    EXPECT_NE(query("SELECT value FROM sync_state WHERE key = 'last_sync_at'"), "<none>");

    auto updated = events("orders-updated");
    ASSERT_EQ(updated.size(), 1u);
    // The full listing reports no news: one event with newCount 0 and no changed ids.
    EXPECT_EQ(updated[0].payload.dump(), R"({"newCount":0,"changedIds":[]})");
    auto status = events("sync-status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].payload.dump(), R"({"state":"syncing"})");
    EXPECT_EQ(status[1].payload["state"], "idle");
    EXPECT_EQ(status[1].payload["lastSyncAt"], query("SELECT value FROM sync_state WHERE key = 'last_sync_at'"));
    // The idle report repeats the stored last_sync_at and puts the next pass about 120 s ahead.
    EXPECT_NEAR(status[1].payload["nextSyncAt"].get<std::int64_t>(), fake::now_unix() + 120, 5);
}

// A status false answer counts as an empty listing. The first pass is marked done, but no cursor
// is written and no orders-updated is sent.
TEST_F(SyncPass, FirstPassAnsweredStatusFalseStillEndsTheFullListing) {
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::StatusFalse;
    service_.add_fault(rule);
    ASSERT_TRUE(sync_once(deps()).ok());
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'initial_sync_done'"), "1");
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'last_delta_ts'"), "<none>");
    EXPECT_TRUE(events("orders-updated").empty());
    EXPECT_EQ(events("sync-status").back().payload["state"], "idle");
}

// Delta pages hold 100 orders, from offset 0 of the cursor. newCount counts only new orders under
// the selected licences, where an empty selection means all: {101} gives 1 and {} gives 2. Each
// case deletes N1 and N2 locally and resets the cursor to 0, so both are new again.
TEST_F(SyncPass, DeltaCountsNewOrdersOfSelectedLicencesAndMarksThemEligible) {
    add_order("OLD1", 3 * kDay);
    ASSERT_TRUE(sync_once(deps()).ok());
    add_order("N1", 60, "101");
    add_order("N2", 30, "102");

    struct Case {
        std::vector<std::string> selected;
        std::uint64_t new_count;
    } cases[] = {{{"101"}, 1}, {{}, 2}};
    for (const auto& c : cases) {
        exec("DELETE FROM order_files WHERE order_id IN ('N1','N2')");
        exec("DELETE FROM orders WHERE id IN ('N1','N2')");
        Json patch = Json::object();
        patch["selectedLicenses"] = c.selected;
        ASSERT_TRUE(apply_settings_patch(ctx_.settings, patch).ok());
        app_->clear_events();
        exec("UPDATE sync_state SET value = '0' WHERE key = 'last_delta_ts'");
        ASSERT_TRUE(sync_once(deps()).ok());
        auto updated = events("orders-updated");
        ASSERT_EQ(updated.size(), 1u);
        EXPECT_EQ(updated[0].payload["newCount"], c.new_count);
        EXPECT_EQ(updated[0].payload["changedIds"], Json::array());
    }
    // Orders found by a delta are marked eligible whatever the selection. OLD1, stored by the full
    // listing, stays 0.
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders WHERE id IN ('N1','N2') AND auto_eligible = 1 AND print_eligible = 1"),
              "2");
    EXPECT_EQ(query("SELECT auto_eligible FROM orders WHERE id = 'OLD1'"), "0");
    // rfind(prefix, 0) == 0 is a starts-with test: the last delta used offset 0 and size 100.
    EXPECT_EQ(list_paths().back().rfind("orders/list/0/100/", 0), 0u);
}

// A delta page may carry orders the same pass then purges (created before
// the window, or deleted a while ago); the page never shows them, so they
// are no news.
TEST_F(SyncPass, NewOrdersPurgedInTheSamePassAreNotCounted) {
    // K-old, 31 days old, and K-del, deleted two days ago, are purged in this pass. Only K1 counts
    // as new.
    add_order("K0", kDay);
    ASSERT_TRUE(sync_once(deps()).ok());
    put_order("K1", 60, 60, "101");
    put_order("K-old", 31 * kDay, 10, "101");
    put_order("K-del", 3 * kDay, 10, "101").deleted_unix = fake::now_unix() - 2 * kDay;
    app_->clear_events();
    ASSERT_TRUE(sync_once(deps()).ok());
    auto updated = events("orders-updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload.dump(), R"({"newCount":1,"changedIds":[]})");
    EXPECT_EQ(query("SELECT group_concat(id, ',') FROM (SELECT id FROM orders ORDER BY id)"), "K0,K1");
}

// A status that changed on the service lands in changedIds and in the local row. Moving the cursor
// past every order leaves the next delta empty, and then no event is sent.
TEST_F(SyncPass, StatusChangeOnTheServiceIsReportedAsChanged) {
    add_order("C1", kDay);
    add_order("C2", kDay - 10);
    ASSERT_TRUE(sync_once(deps()).ok());
    app_->clear_events();
    change_order("C2", [](fake::Order& o) { o.status = "done"; });
    ASSERT_TRUE(sync_once(deps()).ok());
    auto updated = events("orders-updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload.dump(), R"({"newCount":0,"changedIds":["C2"]})");
    EXPECT_EQ(query("SELECT status FROM orders WHERE id = 'C2'"), "done");
    // Nothing new and nothing changed: no "orders-updated" at all.
    app_->clear_events();
    exec("UPDATE sync_state SET value = '" + std::to_string(fake::now_unix() + 1000) + "' WHERE key = 'last_delta_ts'");
    ASSERT_TRUE(sync_once(deps()).ok());
    EXPECT_TRUE(events("orders-updated").empty());
}

// Exactly 100 new orders fill the first delta page, so offset 100 is asked for too. That page
// comes back empty and ends the listing.
TEST_F(SyncPass, FullDeltaPageAsksForTheNextOne) {
    ASSERT_TRUE(sync_once(deps()).ok());  // empty full listing
    for (int i = 0; i < 100; ++i) add_order("D" + std::to_string(100 + i), 100 + i);
    service_.clear_requests();
    ASSERT_TRUE(sync_once(deps()).ok());
    auto paths = list_paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "orders/list/0/100/0");
    EXPECT_EQ(paths[1], "orders/list/100/100/0");
    EXPECT_EQ(events("orders-updated").back().payload["newCount"], 100);
}

// The cursor only moves forward. After a pass that saw K1 changed, it keeps the later value.
// Unreadable text is read as 0, which shows as the last path segment, and the pass then rewrites
// the cursor to K1's time minus 2.
TEST_F(SyncPass, CursorNeverMovesBackAndUnreadableCursorCountsAsZero) {
    auto& o = add_order("K1", 5000);
    const std::int64_t created = o.created_unix;
    ASSERT_TRUE(sync_once(deps()).ok());
    const std::string ahead = std::to_string(created + 1000);  // past, yet beyond K1's time
    exec("UPDATE sync_state SET value = '" + ahead + "' WHERE key = 'last_delta_ts'");
    change_order("K1", [](fake::Order& x) { x.status = "done"; });
    ASSERT_TRUE(sync_once(deps()).ok());
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'last_delta_ts'"), ahead);

    exec("UPDATE sync_state SET value = 'garbage' WHERE key = 'last_delta_ts'");
    service_.clear_requests();
    ASSERT_TRUE(sync_once(deps()).ok());
    EXPECT_EQ(list_paths().front(), "orders/list/0/100/0");
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'last_delta_ts'"), std::to_string(created - 2));
}

// X1 was deleted a minute ago: recent enough to be kept, but reported as changed. Its queued,
// throttled and failed_retryable files become canceled, while downloading and done files stay.
TEST_F(SyncPass, DeletedOrderCancelsWaitingFilesButNotARunningOne) {
    add_order("X1", kDay).carts = {1, 2, 3, 4, 5};
    ASSERT_TRUE(sync_once(deps()).ok());
    exec("UPDATE order_files SET status = 'queued' WHERE order_id = 'X1' AND cart = 1");
    exec("UPDATE order_files SET status = 'throttled' WHERE order_id = 'X1' AND cart = 2");
    exec("UPDATE order_files SET status = 'failed_retryable' WHERE order_id = 'X1' AND cart = 3");
    exec("UPDATE order_files SET status = 'downloading' WHERE order_id = 'X1' AND cart = 4");
    exec("UPDATE order_files SET status = 'done' WHERE order_id = 'X1' AND cart = 5");
    change_order("X1", [](fake::Order& o) { o.deleted_unix = fake::now_unix() - 60; });
    app_->clear_events();
    ASSERT_TRUE(sync_once(deps()).ok());
    EXPECT_EQ(query("SELECT group_concat(status, ',') FROM (SELECT status FROM order_files WHERE order_id = 'X1' "
                    "ORDER BY cart)"),
              "canceled,canceled,canceled,downloading,done");
    EXPECT_EQ(events("orders-updated").back().payload["changedIds"], Json::array({"X1"}));
}

TEST_F(SyncPass, PurgeRemovesOldOrdersWithTheirCardFiles) {
    add_order("P-1/x", 31 * kDay);  // created long ago, odd characters in its id
    add_order("P2", 3 * kDay).deleted_unix = fake::now_unix() - 2 * kDay;
    add_order("P3", 3 * kDay).deleted_unix = fake::now_unix() - 3600;
    add_order("P4", kDay);
    const auto summaries = dir_.path() / "summaries";
    std::filesystem::create_directories(summaries);
    // card_file_name turns each id into its card file's name, even the id holding a slash.
    for (const char* id : {"P-1/x", "P2", "P3", "P4"}) std::ofstream(summaries / card_file_name(id)) << "%PDF";
    std::vector<std::string> logged;
    int obs = log::add_observer([&](log::Level, std::string_view target, std::string_view msg) {
        if (target == "zv_downloader_lib::sync") logged.emplace_back(msg);
    });
    auto st = sync_once(deps());
    log::remove_observer(obs);
    ASSERT_TRUE(st.ok()) << st.error().message();
    // Removed: P-1/x, created 31 days ago, and P2, deleted two days ago. Kept: P3, deleted an hour
    // ago, and P4, one day old. The log line counts the two removals.
    EXPECT_EQ(query("SELECT group_concat(id, ',') FROM (SELECT id FROM orders ORDER BY id)"), "P3,P4");
    EXPECT_EQ(query("SELECT COUNT(*) FROM order_files WHERE order_id IN ('P-1/x','P2')"), "0");
    EXPECT_FALSE(std::filesystem::exists(summaries / card_file_name("P-1/x")));
    EXPECT_FALSE(std::filesystem::exists(summaries / card_file_name("P2")));
    EXPECT_TRUE(std::filesystem::exists(summaries / card_file_name("P3")));
    EXPECT_TRUE(std::filesystem::exists(summaries / card_file_name("P4")));
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Prune: usunięto 2 zamówień z lokalnej bazy"), logged.end());

    // An unresolvable application-data folder only skips the card files.
    add_order("P5", 40 * kDay);
    std::ofstream(summaries / card_file_name("P5")) << "%PDF";
    exec("DELETE FROM sync_state WHERE key = 'initial_sync_done'");
    app_->set_data_dir_failure(true);
    ASSERT_TRUE(sync_once(deps()).ok());
    app_->set_data_dir_failure(false);
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders WHERE id = 'P5'"), "0");
    EXPECT_TRUE(std::filesystem::exists(summaries / card_file_name("P5")));
}

// The fault answers every request (times -1) with the same 50 stored orders, indices 3 to 52.
// Every page is full, so paging never ends on its own. max_pages 7 stops it after 7 requests with
// an Api error, and nothing is marked done.
TEST_F(SyncPass, EndlessFullPagesEndThePassAtTheBound) {
    // A service that ignores the offset and always answers a full page.
    for (int i = 0; i < 60; ++i) add_order("E" + std::to_string(i), 1000 + i);
    Json page = Json::array();
    {
        std::lock_guard lk(service_.state().m);
        // Copies the service's own records, under its mutex, in the shape the service sends.
        for (int i = 0; i < 50; ++i) page.push_back(service_.state().orders[3 + static_cast<std::size_t>(i)].to_json());
    }
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::HttpStatus;
    rule.http_status = 200;
    rule.times = -1;
    // The body has the shape of a success answer: status true, with the orders under data.
    rule.body = Json{{"status", true}, {"data", {{"orders", page}}}}.dump();
    service_.add_fault(rule);
    SyncOptions options;
    options.max_pages = 7;
    auto st = sync_once(deps(options));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), AppError::Kind::Api);
    EXPECT_EQ(list_requests(), 7u);
    // An incomplete listing is not taken for a finished one.
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'initial_sync_done'"), "<none>");
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'last_delta_ts'"), "<none>");
}

// B2's null size rejects the whole page. Nothing is stored, and the error names the endpoint
// before the decode text.
TEST_F(SyncPass, BrokenPageFailsWholeAndNamesTheProblem) {
    add_order("B1", 500);
    add_order("B2", 400).extra = Json{{"size", nullptr}};
    auto st = sync_once(deps());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Nieprawidłowa odpowiedź orders/list: invalid type: null, expected i64");
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "0");
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'initial_sync_done'"), "<none>");
    EXPECT_EQ(events("sync-status").size(), 1u);  // "syncing" only; the loop reports the error
}

}  // namespace
}  // namespace zv
