// The file status machine's statements against a real database file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db_fixture.h"
#include "download/file_status_db.h"
#include "config.h"

namespace zv {
namespace {

using test::DbFixture;
using test::OrderRow;

// Runs the status statements on a fixture connection through with().
class StatusMachine : public DbFixture {
protected:
    // Passes the current time and the order cut-off. A database error fails the test and returns
    // an empty EnqueueResult, so later expectations fail on values instead of dereferencing an
    // error.
    EnqueueResult enqueue(std::vector<std::string> ids, bool force) {
        auto r = with([&](sqlite3* c) { return enqueue_orders(c, ids, force, now_utc_str(), order_cutoff_utc_str()); });
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r.ok() ? *r : EnqueueResult{};
    }
};

// Every refused order lands in skipped_active in the order given, an unknown id too, with force or
// without. The deleted order's file stays pending, so a refused order's file is not moved.
TEST_F(StatusMachine, OrdersRefusedAsAWholeEvenWithForce) {
    const std::string cutoff = order_cutoff_utc_str();
    OrderRow deleted{.id = "del"};
    deleted.deleted_at = "2026-01-01 00:00:00";
    OrderRow empty{.id = "empty"};
    empty.size = 0;
    OrderRow canceled{.id = "canc"};
    canceled.status = "canceled";
    OrderRow old{.id = "old"};
    // Only the creation time differs from a default order, so the refusal comes from the cut-off.
    old.created_at = utc_time_text(unix_seconds_now() - 29 * 86400);
    for (const auto& o : {deleted, empty, canceled, old}) {
        add_order(o);
        add_file(o.id, 0, "pending");
    }
    // Both passes must give the same lists; the first pass queued nothing, so the second sees the
    // same rows.
    for (bool force : {false, true}) {
        auto r = enqueue({"del", "empty", "canc", "old", "nosuch"}, force);
        EXPECT_EQ(r.skipped_active, (std::vector<std::string>{"del", "empty", "canc", "old", "nosuch"}));
        EXPECT_TRUE(r.enqueued.empty());
    }
    EXPECT_EQ(file("del", 0).status, "pending");
}

TEST_F(StatusMachine, CreatedExactlyAtTheCutOffIsAccepted) {
    // The cut-off is taken inside the job too; a second's drift would refuse
    // it, so build the order one second inside the limit and check the text
    // comparison itself with a prefix case.
    OrderRow o{.id = "edge"};
    o.created_at = utc_time_text(unix_seconds_now() - 2419200 + 2);
    add_order(o);
    add_file("edge", 0, "pending");
    // The cut-off passed here is the order's own creation text, so the order is enqueued only if
    // the comparison accepts an equal timestamp.
    auto r = with([&](sqlite3* c) { return enqueue_orders(c, {"edge"}, false, now_utc_str(), o.created_at); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->enqueued, std::vector<std::string>{"edge"});
}

// One row of the rule table: the file's starting status, force, the order's downloaded_at and the
// file's next_retry_at, checked against the status and the result list expected after enqueue.
struct FileRuleCase {
    const char* status;
    bool force;
    std::optional<std::string> downloaded_at;
    std::optional<std::string> next_retry_at;
    const char* expect_status;  // after the call
    const char* list;           // "enqueued", "downloaded", "active", "none"
    bool reset;                 // attempts 0 and no recorded size after the call (the path stays)
};

// Lets gtest print a case as its status and force flag in failure messages instead of raw bytes.
void PrintTo(const FileRuleCase& c, std::ostream* os) { *os << c.status << (c.force ? " force" : ""); }

class FileRule : public StatusMachine, public ::testing::WithParamInterface<FileRuleCase> {};

TEST_P(FileRule, MovesTheFileAndSortsTheOrder) {
    const auto& c = GetParam();
    OrderRow o{.id = "o1"};
    o.downloaded_at = c.downloaded_at;
    add_order(o);
    // Every case starts from 3 attempts, an archive path and an old error, so the expectations can
    // tell a reset from a kept value.
    add_file("o1", 0, c.status, "2026-01-01 00:00:00", c.next_retry_at, 3, std::string("/tmp/x.zip"), 0,
             std::string("stary błąd"));
    auto r = enqueue({"o1"}, c.force);
    // With one order only one list should be non-empty; they are tried in the order enqueued,
    // downloaded, active, and "none" means all three stayed empty.
    const std::string list = !r.enqueued.empty()              ? "enqueued"
                             : !r.skipped_downloaded.empty() ? "downloaded"
                             : !r.skipped_active.empty()     ? "active"
                                                             : "none";
    EXPECT_EQ(list, c.list);
    auto f = file("o1", 0);
    EXPECT_EQ(f.status, c.expect_status);
    // A file moved into queued from another status loses its error and retry time and keeps its
    // archive path, and attempts drop to 0 only where the case says reset. An already queued file,
    // or one left where it was, keeps attempts and error.
    if (std::string(c.expect_status) == "queued" && std::string(c.status) != "queued") {
        EXPECT_FALSE(f.error.has_value());
        EXPECT_FALSE(f.next_retry_at.has_value());
        EXPECT_EQ(f.attempts, c.reset ? 0 : 3);
        EXPECT_EQ(f.zip_path, std::optional<std::string>("/tmp/x.zip"));
    } else {
        EXPECT_EQ(f.attempts, 3);
        EXPECT_EQ(f.error, std::optional<std::string>("stary błąd"));
    }
}

const std::string kPast = "2000-01-01 00:00:00";
const std::string kFuture = "2999-01-01 00:00:00";

// For example, pending with the order marked downloaded goes to the downloaded list unless forced.
// Done is queued with attempts reset only under force. Throttled with a future retry time stays
// active even under force. An unknown status is queued like pending.
INSTANTIATE_TEST_SUITE_P(
    Table, FileRule,
    ::testing::Values(
        FileRuleCase{"pending", false, std::nullopt, std::nullopt, "queued", "enqueued", false},
        FileRuleCase{"pending", false, kPast, std::nullopt, "pending", "downloaded", false},
        FileRuleCase{"pending", true, kPast, std::nullopt, "queued", "enqueued", false},
        FileRuleCase{"done", false, std::nullopt, std::nullopt, "done", "downloaded", false},
        FileRuleCase{"done", true, std::nullopt, std::nullopt, "queued", "enqueued", true},
        FileRuleCase{"downloaded", true, std::nullopt, std::nullopt, "queued", "enqueued", true},
        FileRuleCase{"failed_terminal", false, std::nullopt, std::nullopt, "failed_terminal", "active", false},
        FileRuleCase{"failed_terminal", true, std::nullopt, std::nullopt, "queued", "enqueued", true},
        FileRuleCase{"queued", true, std::nullopt, std::nullopt, "queued", "active", false},
        FileRuleCase{"downloading", true, std::nullopt, std::nullopt, "downloading", "active", false},
        FileRuleCase{"extracting", false, std::nullopt, std::nullopt, "extracting", "active", false},
        FileRuleCase{"throttled", true, std::nullopt, kFuture, "throttled", "active", false},
        FileRuleCase{"throttled", false, std::nullopt, kPast, "queued", "enqueued", false},
        FileRuleCase{"throttled", false, std::nullopt, std::nullopt, "queued", "enqueued", false},
        FileRuleCase{"failed_retryable", false, std::nullopt, kFuture, "queued", "enqueued", false},
        FileRuleCase{"extract_failed", false, std::nullopt, std::nullopt, "queued", "enqueued", false},
        FileRuleCase{"canceled", false, std::nullopt, std::nullopt, "queued", "enqueued", false},
        FileRuleCase{"somethingelse", false, std::nullopt, std::nullopt, "queued", "enqueued", false}),
    [](const auto& info) {
        // The index keeps names distinct for rows with equal traits; the throttled force case with
        // a future retry becomes throttled_force_later_11.
        const auto& c = info.param;
        std::string name = std::string(c.status) + (c.force ? "_force" : "") +
                           (c.downloaded_at ? "_marked" : "") +
                           (c.next_retry_at ? (*c.next_retry_at == kPast ? "_due" : "_later") : "");
        return name + "_" + std::to_string(info.index);
    });

// One done file and one queued file give only skipped_downloaded, so a downloaded order is
// reported before an active one.
TEST_F(StatusMachine, DownloadedWinsOverActiveAndTheSameIdIsJudgedTwice) {
    add_order(OrderRow{.id = "mix"});
    add_file("mix", 1, "done");
    add_file("mix", 2, "queued");
    auto r = enqueue({"mix"}, false);
    EXPECT_EQ(r.skipped_downloaded, std::vector<std::string>{"mix"});

    add_order(OrderRow{.id = "twice"});
    add_file("twice", 0, "pending");
    // The repeated id is judged again after its first copy queued the file, so the second copy
    // finds it active.
    r = enqueue({"twice", "twice"}, false);
    EXPECT_EQ(r.enqueued, std::vector<std::string>{"twice"});
    EXPECT_EQ(r.skipped_active, std::vector<std::string>{"twice"});

    add_order(OrderRow{.id = "nofiles"});
    // An order without file rows lands in no list, even with force.
    r = enqueue({"nofiles"}, true);
    EXPECT_EQ(r, EnqueueResult{});
}

// An empty licence list means every licence, and only then is an order without a licence counted.
// Orders with a done file or a downloaded mark are left out, while an order with no file rows
// still counts.
TEST_F(StatusMachine, BacklogCountsOnlyNeverStartedOrdersOfTheSelectedLicences) {
    OrderRow a{.id = "a"};
    OrderRow b{.id = "b"};
    b.license_id = "L2";
    OrderRow nolic{.id = "nolic"};
    nolic.license_id = std::nullopt;
    OrderRow started{.id = "started"};
    OrderRow marked{.id = "marked"};
    marked.downloaded_at = kPast;
    OrderRow bare{.id = "bare"};  // no file rows: counted, nothing queued
    for (const auto& o : {a, b, nolic, started, marked, bare}) add_order(o);
    add_file("a", 0, "pending");
    add_file("b", 1, "pending");
    add_file("b", 2, "pending");
    add_file("nolic", 0, "pending");
    add_file("started", 1, "done");
    add_file("started", 2, "pending");
    add_file("marked", 0, "pending");

    auto count = [&](std::vector<std::string> lic) {
        auto r = with([&](sqlite3* c) { return count_backlog(c, lic, order_cutoff_utc_str()); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : -1;
    };
    EXPECT_EQ(count({}), 4);  // a, b, nolic, bare
    EXPECT_EQ(count({"L1"}), 2);  // a, bare
    // Only b has licence L2, and L9 matches no order.
    EXPECT_EQ(count({"L2", "L9"}), 1);

    // Returns the number of orders queued, here 1 for b, and queues both of b's files. Afterwards
    // b no longer counts as backlog.
    auto n = with([&](sqlite3* c) { return enqueue_backlog(c, {"L2"}, now_utc_str(), order_cutoff_utc_str()); });
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(file("b", 1).status, "queued");
    EXPECT_EQ(file("b", 2).status, "queued");
    EXPECT_EQ(file("a", 0).status, "pending");
    EXPECT_EQ(file("started", 2).status, "pending");
    EXPECT_EQ(count({"L2"}), 0);
}

TEST_F(StatusMachine, RetryFileMovesOnlyTheFourRetryableStatusesAndKeepsTheArchivePath) {
    add_order(OrderRow{.id = "r"});
    // The four moved statuses come first, so carts 0 to 3 are expected queued and the rest
    // unchanged.
    const std::vector<std::string> moved = {"failed_terminal", "failed_retryable", "extract_failed", "canceled"};
    const std::vector<std::string> kept = {"pending", "queued", "downloading", "downloaded", "extracting", "done",
                                           "throttled"};
    std::int64_t cart = 0;
    for (const auto& s : moved) add_file("r", cart++, s, kPast, kFuture, 4, std::string("/z.zip"), 0, std::string("e"));
    for (const auto& s : kept) add_file("r", cart++, s, kPast, kFuture, 4, std::string("/z.zip"), 0, std::string("e"));
    // Runs one cart past the last row to check that a missing file is no error.
    for (std::int64_t c = 0; c < cart + 1; ++c) {
        auto r = with([&](sqlite3* conn) { return requeue_failed_file(conn, "r", c, now_utc_str()); });
        ASSERT_TRUE(r.ok());
    }
    for (std::int64_t c = 0; c < cart; ++c) {
        auto f = file("r", c);
        if (c < static_cast<std::int64_t>(moved.size())) {
            EXPECT_EQ(f.status, "queued");
            EXPECT_EQ(f.attempts, 0);
            EXPECT_FALSE(f.next_retry_at);
            EXPECT_FALSE(f.error);
            EXPECT_EQ(f.zip_path, std::optional<std::string>("/z.zip"));
        } else {
            EXPECT_EQ(f.status, kept[c - moved.size()]);
            EXPECT_EQ(f.attempts, 4);
        }
    }
}

// Only throttled and failed_retryable rows whose retry time has passed come back. A missing retry
// time never counts, and the requeue keeps error, attempts and next_retry_at.
TEST_F(StatusMachine, DueRetriesComeBackKeepingTheirErrorAndAttempts) {
    add_order(OrderRow{.id = "d"});
    add_file("d", 1, "throttled", kPast, kPast, 0, std::nullopt, 0, std::string("limit"));
    add_file("d", 2, "failed_retryable", kPast, kPast, 2, std::nullopt, 0, std::string("sieć"));
    add_file("d", 3, "throttled", kPast, std::nullopt);  // no retry time: never
    add_file("d", 4, "failed_retryable", kPast, kFuture);
    add_file("d", 5, "failed_terminal", kPast, kPast);
    auto n = with([&](sqlite3* c) { return requeue_due_retries(c, now_utc_str()); });
    ASSERT_TRUE(n.ok());
    // Carts 1 and 2, the two rows with a past retry time in a retryable status.
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(file("d", 1).status, "queued");
    EXPECT_EQ(file("d", 1).error, std::optional<std::string>("limit"));
    EXPECT_EQ(file("d", 2).attempts, 2);
    EXPECT_EQ(file("d", 2).next_retry_at, std::optional<std::string>(kPast));
    EXPECT_EQ(file("d", 3).status, "throttled");
    EXPECT_EQ(file("d", 4).status, "failed_retryable");
    EXPECT_EQ(file("d", 5).status, "failed_terminal");
}

// Takes only auto_eligible orders of the given licences that are not canceled. An order with a
// failed_terminal file keeps its pending file, and the call returns the number of orders queued.
TEST_F(StatusMachine, AutomaticQueuingTakesOnlyEligibleUntouchedOrders) {
    OrderRow yes{.id = "yes"};
    yes.auto_eligible = 1;
    OrderRow not_eligible{.id = "ne"};
    OrderRow other_lic{.id = "lic"};
    other_lic.auto_eligible = 1;
    other_lic.license_id = "L2";
    OrderRow canceled{.id = "canc"};
    canceled.auto_eligible = 1;
    canceled.status = "canceled";
    OrderRow touched{.id = "touched"};
    touched.auto_eligible = 1;
    OrderRow marked{.id = "marked"};  // downloaded_at is not looked at
    marked.auto_eligible = 1;
    marked.downloaded_at = kPast;
    for (const auto& o : {yes, not_eligible, other_lic, canceled, touched, marked}) add_order(o);
    for (const auto& o : {"yes", "ne", "lic", "canc", "marked"}) add_file(o, 0, "pending");
    add_file("touched", 1, "failed_terminal");
    add_file("touched", 2, "pending");
    auto k = with([&](sqlite3* c) { return auto_enqueue(c, {"L1"}, now_utc_str(), order_cutoff_utc_str()); });
    ASSERT_TRUE(k.ok());
    // The orders yes and marked.
    EXPECT_EQ(*k, 2);
    EXPECT_EQ(file("yes", 0).status, "queued");
    EXPECT_EQ(file("marked", 0).status, "queued");
    EXPECT_EQ(file("lic", 0).status, "pending");
    EXPECT_EQ(file("touched", 2).status, "pending");
    // An empty licence list takes every licence, so only lic is left, since yes and marked are
    // already queued.
    k = with([&](sqlite3* c) { return auto_enqueue(c, {}, now_utc_str(), order_cutoff_utc_str()); });
    EXPECT_EQ(*k, 1);  // lic, now that every licence counts
}

// Files changed longest ago come first. Cart i is stamped 59 - i minutes, so cart 39 leads and the
// 32nd entry is cart 8. The older pending row is never listed.
TEST_F(StatusMachine, QueuedFilesLeastRecentlyChangedFirstAtMost32) {
    add_order(OrderRow{.id = "q"});
    for (int i = 0; i < 40; ++i) {
        add_file("q", i, "queued", fmt::format("2026-01-01 00:{:02}:00", 59 - i));
    }
    add_file("q", 100, "pending", "2000-01-01 00:00:00");
    auto keys = with([](sqlite3* c) { return list_queued_files(c); });
    ASSERT_TRUE(keys.ok());
    ASSERT_EQ(keys->size(), 32u);
    EXPECT_EQ((*keys)[0], (FileKey{"q", 39}));
    EXPECT_EQ((*keys)[31], (FileKey{"q", 8}));
}

// Lists waiting, running and failed files, newest change first. Pending, done, downloaded and
// canceled rows are left out, as are files without an order row.
TEST_F(StatusMachine, SnapshotListsWaitingRunningAndFailedFilesNewestFirst) {
    add_order(OrderRow{.id = "s", .name = "Wesele Kowalskich"});
    add_file("s", 1, "queued", "2026-01-01 00:00:01");
    add_file("s", 2, "queued", "2026-01-01 00:00:02");
    add_file("s", 3, "pending", "2026-01-01 00:00:03");
    add_file("s", 4, "done", "2026-01-01 00:00:04");
    add_file("s", 5, "downloaded", "2026-01-01 00:00:05");
    add_file("s", 6, "canceled", "2026-01-01 00:00:06");
    add_file("s", 7, "throttled", "2026-01-01 00:00:07", kFuture, 0, std::nullopt, 0, std::string("limit"));
    add_file("orphan", 0, "queued", "2026-01-01 00:00:09");  // no order row: not listed
    // The keys passed are files whose workers run, so cart 2 is stored as queued but reported as
    // downloading.
    auto items = with([](sqlite3* c) { return list_queue_items(c, {FileKey{"s", 2}}); });
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].cart, 7);
    EXPECT_EQ((*items)[1].status, "downloading");  // queued but its worker runs
    EXPECT_EQ((*items)[2].status, "queued");
    // nextRetryAt and error appear only when the row has them, and bytesTotal is null when no size
    // is recorded.
    EXPECT_EQ((*items)[0].to_json().dump(),
              R"({"orderId":"s","orderName":"Wesele Kowalskich","cart":7,"status":"throttled","bytesDone":0,)"
              R"("bytesTotal":null,"nextRetryAt":"2999-01-01 00:00:00","error":"limit"})");
    EXPECT_EQ((*items)[2].to_json().dump(),
              R"({"orderId":"s","orderName":"Wesele Kowalskich","cart":1,"status":"queued","bytesDone":0,"bytesTotal":null})");

    // Adds 120 failed rows stamped later than all others. The list stops at 100, and the newest,
    // cart 1119 at minute 1 second 59, leads.
    for (int i = 0; i < 120; ++i) add_file("s", 1000 + i, "failed_terminal", fmt::format("2027-01-01 00:{:02}:{:02}", i / 60, i % 60));
    items = with([](sqlite3* c) { return list_queue_items(c, {}); });
    ASSERT_EQ(items->size(), 100u);
    EXPECT_EQ(items->front().cart, 1119);
}

// Cancel changes only queued, downloading, throttled and failed_retryable rows and returns the
// count changed. is_file_cancellable is false for any other status and for a missing file.
TEST_F(StatusMachine, CancelTouchesOnlyWaitingAndRunningFiles) {
    add_order(OrderRow{.id = "c"});
    const std::vector<std::string> statuses = {"queued", "downloading", "throttled", "failed_retryable",
                                               "downloaded", "extracting", "pending", "done", "failed_terminal"};
    for (std::size_t i = 0; i < statuses.size(); ++i) add_file("c", static_cast<std::int64_t>(i), statuses[i]);
    auto one = with([](sqlite3* conn) { return cancel_files(conn, "c", 1, now_utc_str()); });
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one, 1);
    auto cancellable = with([](sqlite3* conn) { return is_file_cancellable(conn, "c", 0); });
    EXPECT_TRUE(*cancellable);
    cancellable = with([](sqlite3* conn) { return is_file_cancellable(conn, "c", 4); });
    EXPECT_FALSE(*cancellable);
    cancellable = with([](sqlite3* conn) { return is_file_cancellable(conn, "c", 99); });
    EXPECT_FALSE(*cancellable);
    auto all = with([](sqlite3* conn) { return cancel_files(conn, "c", std::nullopt, now_utc_str()); });
    // Three, not four, because cart 1 was already canceled by the first call.
    EXPECT_EQ(*all, 3);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // Carts 0 to 3 hold the four cancellable statuses.
        const bool canceled = i < 4;
        EXPECT_EQ(file("c", static_cast<std::int64_t>(i)).status, canceled ? "canceled" : statuses[i]) << i;
    }
}

// A path is taken when another file's row records it as its archive or its extracted folder, even
// another cart of the same order. The asking file's own row does not count.
TEST_F(StatusMachine, PathsRecordedByAnotherFileAreTaken) {
    add_order(OrderRow{.id = "p"});
    add_file("p", 0, "done", kPast, std::nullopt, 0, std::string("/dl/a.zip"));
    exec("UPDATE order_files SET extracted_path = '/dl/A' WHERE order_id = 'p'");
    auto used = [&](const std::string& path, FileKey key) {
        auto r = with([&](sqlite3* c) { return path_used_by_other_file(c, path, key); });
        EXPECT_TRUE(r.ok());
        return r.ok() && *r;
    };
    EXPECT_TRUE(used("/dl/a.zip", FileKey{"q", 0}));
    EXPECT_TRUE(used("/dl/A", FileKey{"p", 1}));
    EXPECT_FALSE(used("/dl/a.zip", FileKey{"p", 0}));  // its own
    EXPECT_FALSE(used("/dl/b.zip", FileKey{"q", 0}));
}

}  // namespace
}  // namespace zv
