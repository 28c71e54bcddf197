/*
 * Tests the order list against a seeded database: page and size bounds, ordering of ties, filters
 * that narrow both the list and its total, the download state derived from file statuses, and the
 * fields and JSON key order of each item. The OrderList fixture writes orders through
 * upsert_orders and reads them through query_orders_page, both on the fixture's connection, so
 * each of these tests seeds before listing. The DownloadState cases call derive_download_state on
 * files built in memory and use no database.
 */
#include <gtest/gtest.h>

#include "db/order_list.h"
#include "db/orders_repo.h"
#include "support/db_fixture.h"
#include "time_text.h"

namespace zv {
namespace {

class OrderList : public testing::DbFixture {
protected:
    // Orders o01..oNN, created one minute apart (o01 oldest), name "Order NN".
    void seed(int n, const std::function<void(int, ApiOrder&)>& adjust = {}) {
        std::vector<ApiOrder> orders;
        for (int i = 1; i <= n; ++i) {
            ApiOrder o;
            // "o" plus two digits and the terminator fit; snprintf truncates rather than overruns
            // if a longer id ever appears.
            char id[8];
            std::snprintf(id, sizeof id, "o%02d", i);
            o.id = id;
            // id + 1 skips the leading 'o', so o07 is named "Order 07".
            o.name = "Order " + std::string(id + 1);
            // Times start one day back and step 60 seconds per order, so higher numbers are newer;
            // o250 lies 15000 seconds after the base, still in the past.
            o.created_at = utc_time_text(unix_seconds_now() - 86400 + i * 60);
            o.status = "new";
            // adjust runs after the defaults, so a test can override any field of chosen orders.
            if (adjust) adjust(i, o);
            orders.push_back(o);
        }
        // Seeds with eligible set to true; a failure reports the database message.
        auto r = on_conn([&](sqlite3* c) { return upsert_orders(c, orders, true); });
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    // On failure records the error and returns an empty result, so later checks fail on content
    // rather than reading an error as a value.
    OrderListResult list(ListParams p) {
        auto r = on_conn([&](sqlite3* c) { return query_orders_page(c, p); });
        // The ternary keeps error() from being called on a success.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return r.ok() ? *r : OrderListResult{};
    }

    // Ids of one page, in the order the query returns them.
    std::vector<std::string> ids(ListParams p) {
        std::vector<std::string> out;
        for (const auto& o : list(std::move(p)).orders) out.push_back(o.id);
        return out;
    }
};

struct PagingCase {
    const char* name;
    std::int64_t page;
    std::int64_t page_size;
    std::size_t count;
    std::string first_id;  // "" when the page is empty
};

class OrderListPaging : public OrderList, public ::testing::WithParamInterface<PagingCase> {};

// With 250 orders newest first, page k of size s starts at o(250 - (k-1)*s) while in range; page 3
// of 10 skips 20 and starts at o230. The total stays 250 whatever the page.
TEST_P(OrderListPaging, BoundsPageAndSize) {
    const auto& c = GetParam();
    seed(250);
    ListParams p;
    p.page = c.page;
    p.page_size = c.page_size;
    auto r = list(p);
    EXPECT_EQ(r.total, 250);
    EXPECT_EQ(r.orders.size(), c.count);
    EXPECT_EQ(r.orders.empty() ? std::string() : r.orders.front().id, c.first_id);
}

// The cases show the bounds: a size below 1 becomes 1 and one above 200 becomes 200, a page below
// 1 is the first, and page 2 of 200 leaves 50 orders from o50 down; INT64_MAX pages and sizes give
// empty or clamped pages without overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderListPaging,
    ::testing::Values(PagingCase{"size_zero_gives_one", 1, 0, 1, "o250"},
                      PagingCase{"negative_size_gives_one", 2, -5, 1, "o249"},
                      PagingCase{"size_500_gives_200", 1, 500, 200, "o250"},
                      PagingCase{"page_zero_is_first", 0, 10, 10, "o250"},
                      PagingCase{"negative_page_is_first", -3, 10, 10, "o250"},
                      PagingCase{"page_three_skips_twenty", 3, 10, 10, "o230"},
                      PagingCase{"last_partial_page", 2, 200, 50, "o50"},
                      PagingCase{"past_the_end", 4, 100, 0, ""},
                      PagingCase{"huge_page_saturates", INT64_MAX, 200, 0, ""},
                      PagingCase{"huge_page_size_one", INT64_MAX, 1, 0, ""},
                      PagingCase{"smallest_page_and_size", INT64_MIN, INT64_MIN, 1, "o250"},
                      PagingCase{"largest_size", 2, INT64_MAX, 50, "o50"}),
    [](const auto& i) { return std::string(i.param.name); });

// Equal creation times fall back to id descending, so o03 leads.
TEST_F(OrderList, SameCreationTimeStandsInDescendingIdOrder) {
    seed(3, [](int, ApiOrder& o) { o.created_at = "2026-12-16 10:00:00"; });
    ListParams p;
    p.page_size = 10;
    EXPECT_EQ(ids(p), (std::vector<std::string>{"o03", "o02", "o01"}));
}

TEST_F(OrderList, FiltersNarrowTheListAndTheTotal) {
    // Odd orders are new and even ones done; licences follow i % 3 (0 to 7, 1 to 9, 2 to 11); o10
    // to o12 are downloaded and o12 is deleted.
    seed(12, [](int i, ApiOrder& o) {
        o.status = i % 2 ? "new" : "done";
        o.license_id = std::to_string(i % 3 == 0 ? 7 : i % 3 == 1 ? 9 : 11);
        if (i == 4) o.name = "Kowalska wesele";
        if (i == 5) o.name = "KOWALSKI_chrzest";
        if (i == 6) o.name = "100% zdjęcia";
        if (i >= 10) o.downloaded_at = "2026-12-15 00:00:00";
        if (i == 12) o.deleted_at = "2026-12-15 00:00:00";
    });
    auto total = [&](ListParams p) {
        // A 200-row page holds every match, so the total can be checked against the rows listed.
        p.page_size = 200;
        auto r = list(p);
        EXPECT_EQ(static_cast<std::size_t>(r.total), r.orders.size());
        return r.total;
    };
    ListParams none;
    EXPECT_EQ(total(none), 11) << "a deleted order is neither listed nor counted";

    ListParams empty_status;
    // An empty status filters nothing.
    empty_status.status = "";
    EXPECT_EQ(total(empty_status), 11);

    ListParams done;
    done.status = "done";
    EXPECT_EQ(total(done), 5);  // 2,4,6,8,10

    ListParams search;
    // The search ignores case: "kowalsk" finds both "Kowalska" and "KOWALSKI", newer o05 first.
    search.search = "kowalsk";
    EXPECT_EQ(ids([&] { auto p = search; p.page_size = 10; return p; }()), (std::vector<std::string>{"o05", "o04"}));

    ListParams wildcard;
    wildcard.search = "%";
    EXPECT_EQ(total(wildcard), 11);

    ListParams underscore;
    // "I_c" finds only o05, whose name holds "I_c" after KOWALSK.
    underscore.search = "I_c";
    EXPECT_EQ(total(underscore), 1);

    ListParams not_downloaded;
    // Leaves out o10 and o11; o12 is already gone as deleted, so 11 - 2 = 9.
    not_downloaded.only_not_downloaded = true;
    EXPECT_EQ(total(not_downloaded), 9);

    ListParams selected;
    // o12 also carries licence 7 but stays out as deleted.
    selected.licenses = {"7", "9"};
    EXPECT_EQ(total(selected), 7);  // 1,3,4,6,7,9,10

    ListParams both;
    both.licenses = {"7", "9"};
    // license_id narrows within the selected set: licence 9 keeps o01, o04, o07 and o10, newest
    // first.
    both.license_id = "9";
    EXPECT_EQ(ids([&] { auto p = both; p.page_size = 10; return p; }()),
              (std::vector<std::string>{"o10", "o07", "o04", "o01"}));

    ListParams outside;
    outside.licenses = {"7", "9"};
    // A licence outside the selected set gives nothing rather than widening the selection.
    outside.license_id = "11";
    EXPECT_EQ(total(outside), 0);

    ListParams injection;
    // The quoted text is compared as a value, so no status matches it.
    injection.status = "new' OR '1'='1";
    EXPECT_EQ(total(injection), 0);
}

struct StateCase {
    const char* name;
    std::vector<std::string> files;
    bool downloaded_at;
    std::string expected;
};

class DownloadState : public ::testing::TestWithParam<StateCase> {};

TEST_P(DownloadState, FirstMatchingRuleWins) {
    const auto& c = GetParam();
    std::vector<OrderFile> files;
    // One file per status, with cart set to its index so each file is distinct.
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        OrderFile f;
        f.order_id = "o";
        f.cart = static_cast<std::int64_t>(i);
        f.status = c.files[i];
        files.push_back(f);
    }
    std::optional<std::string> mark;
    if (c.downloaded_at) mark = "2026-12-01 00:00:00";
    EXPECT_EQ(derive_download_state(files, mark), c.expected);
}

// Precedence shown here: downloading, then extracting, then queued or throttled, then failed (even
// with a mark); then downloaded beside done, then all done; otherwise the mark alone gives
// downloaded, else none, which also covers an order with no files.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadState,
    ::testing::Values(StateCase{"downloading_first", {"done", "queued", "downloading", "extracting"}, false, "downloading"},
                      StateCase{"extracting", {"queued", "extracting"}, false, "extracting"},
                      StateCase{"queued_over_failed", {"queued", "failed_terminal"}, false, "queued"},
                      StateCase{"throttled_over_failed", {"throttled", "failed_retryable"}, false, "throttled"},
                      StateCase{"extract_failed", {"done", "extract_failed"}, true, "failed"},
                      StateCase{"failed_terminal", {"failed_terminal"}, false, "failed"},
                      StateCase{"done_and_downloaded", {"done", "downloaded"}, false, "downloaded"},
                      StateCase{"only_done", {"done", "done"}, false, "done"},
                      StateCase{"done_and_pending_marked", {"done", "pending"}, true, "downloaded"},
                      StateCase{"done_and_pending_unmarked", {"done", "pending"}, false, "none"},
                      StateCase{"canceled_marked", {"canceled"}, true, "downloaded"},
                      StateCase{"no_files_marked", {}, true, "downloaded"},
                      StateCase{"no_files_unmarked", {}, false, "none"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(OrderList, ItemCarriesFilesStateCardAndAgeAsThePageExpectsThem) {
    seed(2, [](int i, ApiOrder& o) {
        if (i == 1) {
            // 29 days back, past the 28-day limit checked below.
            o.created_at = utc_time_text(unix_seconds_now() - 29 * 86400);
            // Carts 1 and 2 give o01 two file rows, both pending after seeding.
            o.carts = {1, 2};
            o.size = 77;
            o.total_photos = 5;
            o.license_id = "7";
            o.license_name = "Studio";
        }
    });
    // x runs raw SQL; queuing cart 2 makes o01's derived state queued.
    x("UPDATE order_files SET status = 'queued' WHERE order_id = 'o01' AND cart = 2");
    // A local_meta row for o01 supplies its card_printed_at.
    x("INSERT INTO local_meta VALUES ('o01', '/c.pdf', '2026-12-10 10:00:00')");
    ListParams p;
    p.page_size = 10;
    auto r = list(p);
    ASSERT_EQ(r.orders.size(), 2u);
    const auto& young = r.orders[0];
    const auto& old = r.orders[1];
    EXPECT_EQ(young.id, "o02");
    EXPECT_FALSE(young.expired);
    EXPECT_EQ(young.download_state, "none");
    // An order seeded without carts lists cart 0, the whole order.
    EXPECT_EQ(young.carts, std::vector<std::int64_t>{0});

    EXPECT_TRUE(old.expired) << "29 days old is past the 28-day limit";
    EXPECT_EQ(old.download_state, "queued");
    ASSERT_EQ(old.files.size(), 2u);
    // Files come in cart order.
    EXPECT_EQ(old.files[0].cart, 1);
    EXPECT_EQ(old.card_printed_at, std::optional<std::string>("2026-12-10 10:00:00"));

    Json j = old.to_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // to_json writes its keys in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "createdAt", "status", "size", "totalPhotos",
                                              "downloadedAt", "licenseId", "licenseName", "carts", "files",
                                              "downloadState", "cardPrintedAt", "expired"}));
    EXPECT_EQ(j["carts"].dump(), "[1,2]");
    EXPECT_EQ(j["totalPhotos"], 5);
    EXPECT_EQ(j["licenseName"], "Studio");
    EXPECT_EQ(j["files"][1]["status"], "queued");

    Json y = young.to_json();
    // Absent values appear as null keys rather than being left out.
    EXPECT_TRUE(y.contains("totalPhotos") && y["totalPhotos"].is_null());
    EXPECT_TRUE(y["cardPrintedAt"].is_null());
    EXPECT_TRUE(y["downloadedAt"].is_null());
    EXPECT_TRUE(y["licenseId"].is_null());

    Json whole = r.to_json();
    // The page object begins with "orders" and carries the total.
    EXPECT_EQ(whole.begin().key(), "orders");
    EXPECT_EQ(whole["total"], 2);
}

TEST_F(OrderList, UnreadableCartsTextIsTheWholeOrder) {
    seed(1);
    // Carts text that cannot be read lists as the whole order, cart 0.
    x("UPDATE orders SET carts = 'garbage'");
    ListParams p;
    auto r = list(p);
    ASSERT_EQ(r.orders.size(), 1u);
    EXPECT_EQ(r.orders[0].carts, std::vector<std::int64_t>{0});
}

// A text in the size column fails the whole page with a Db error instead of skipping the row.
TEST_F(OrderList, ColumnOfTheWrongTypeFailsTheWholeCall) {
    seed(3);
    x("UPDATE orders SET size = 'big' WHERE id = 'o01'");
    ListParams p;
    p.page_size = 10;
    auto r = on_conn([&](sqlite3* c) { return query_orders_page(c, p); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
}

}  // namespace
}  // namespace zv
