// The worker's failure policy, the speed arithmetic and the distinct names.
#include <gtest/gtest.h>

#include <set>

#include "download/failure_policy.h"
#include "download/job.h"
#include "download/transfer.h"
#include "time_text.h"

namespace zv {
namespace {

// Every expected retry time below is derived from this one value through utc_time_text, so the
// decided times can be compared as exact text, with no dependence on the clock.
constexpr std::int64_t kNow = 1781000000;  // a fixed moment

// One row of the policy table: the error and the attempts already stored go in; the new status,
// the kind, the wait before the next try and the attempts increment are expected out.
struct PolicyCase {
    const char* name;
    AppError error;
    std::int64_t stored_attempts;
    const char* status;
    const char* kind;
    std::optional<std::int64_t> wait;  // seconds after now; nothing: no retry time
    // 1 where the failure counts as an attempt; 0 for throttling, an expired session and a missing
    // folder, which leave the stored attempts as they were.
    int increment;
};

// Lets the test output name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class Policy : public ::testing::TestWithParam<PolicyCase> {};

// The error's message must pass into the decision unchanged, and a retry time must be exactly now
// plus the row's wait, or absent.
TEST_P(Policy, Decides) {
    const auto& c = GetParam();
    auto d = decide_failure(c.error, c.stored_attempts, kNow);
    EXPECT_EQ(d.new_status, c.status);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.attempts_increment, c.increment);
    EXPECT_EQ(d.message, c.error.message());
    if (c.wait) {
        EXPECT_EQ(d.retry_at, std::optional<std::string>(utc_time_text(kNow + *c.wait)));
    } else {
        EXPECT_FALSE(d.retry_at.has_value());
    }
}

// Network-kind waits are 5, 15, 60 and 300 s for 0 to 3 stored attempts, whatever the error (http,
// io, db); at 4 stored attempts or more the file is terminal, and a negative count is treated like
// 0. Throttling takes the service's seconds but turns 0 into 5 and caps UINT64_MAX at 3 days. The
// last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    ::testing::Values(
        PolicyCase{"http_first", AppError::http("connection refused"), 0, "failed_retryable", "network", 5, 1},
        PolicyCase{"http_second", AppError::http("x"), 1, "failed_retryable", "network", 15, 1},
        PolicyCase{"io_third", AppError::io("x"), 2, "failed_retryable", "network", 60, 1},
        PolicyCase{"db_fourth", AppError::db(1, "x"), 3, "failed_retryable", "network", 300, 1},
        PolicyCase{"api_fifth", AppError::api("x"), 4, "failed_terminal", "network", std::nullopt, 1},
        PolicyCase{"other_many", AppError::other("x"), 40, "failed_terminal", "network", std::nullopt, 1},
        PolicyCase{"negative_attempts", AppError::http("x"), -3, "failed_retryable", "network", 5, 1},
        PolicyCase{"terminal", AppError::terminal("Plik archiwum nie jest dostępny."), 0, "failed_terminal",
                   "terminal", std::nullopt, 1},
        PolicyCase{"throttled", AppError::throttled(3600), 2, "throttled", "throttled", 3600, 0},
        PolicyCase{"throttled_zero_is_not_a_hot_loop", AppError::throttled(0), 0, "throttled", "throttled", 5, 0},
        PolicyCase{"throttled_huge_is_bounded", AppError::throttled(UINT64_MAX), 0, "throttled", "throttled",
                   3 * 86400, 0},
        PolicyCase{"auth_expired", AppError::auth_expired(), 3, "queued", "network", std::nullopt, 0},
        PolicyCase{"folder", AppError::folder_unavailable("nie wybrano folderu"), 3, "queued", "network",
                   std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding a huge wait to kNow must not wrap around: for 0, 1, 2^40 and UINT64_MAX seconds the retry
// time stays strictly after now and within seven days.
TEST(Policy, ThrottleWaitNeverSortsBeforeNow) {
    for (std::uint64_t secs : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40, UINT64_MAX}) {
        auto d = decide_failure(AppError::throttled(secs), 0, kNow);
        ASSERT_TRUE(d.retry_at);
        EXPECT_GT(*d.retry_at, utc_time_text(kNow)) << secs;
        EXPECT_LE(*d.retry_at, utc_time_text(kNow + 7 * 86400)) << secs;
    }
}

// No wait before the first try; after that 30 s doubling per attempt (30, 60, 120), so attempt 8
// would be 30 * 2^7 = 3840 s and is held at 3600; attempt 1000 must not overflow.
TEST(Policy, AcknowledgementBackoffGrowsAndIsBounded) {
    EXPECT_EQ(ack_backoff(0).count(), 0);
    EXPECT_EQ(ack_backoff(1).count(), 30);
    EXPECT_EQ(ack_backoff(2).count(), 60);
    EXPECT_EQ(ack_backoff(3).count(), 120);
    EXPECT_EQ(ack_backoff(8).count(), 3600);
    EXPECT_EQ(ack_backoff(1000).count(), 3600);
}

// Bytes over seconds, with the seconds floored at 0.05: 1000 bytes over 0 or 0.01 s gives 1000 /
// 0.05 = 20000; the largest byte count saturates at INT64_MAX.
TEST(Transfer, SpeedIsAnAverageOverTheWindowNeverDividedByLessThan50ms) {
    EXPECT_EQ(window_speed_bps(1000, 1.0), 1000);
    EXPECT_EQ(window_speed_bps(1000, 0.0), 20000);
    EXPECT_EQ(window_speed_bps(1000, 0.01), 20000);
    EXPECT_EQ(window_speed_bps(0, 2.0), 0);
    EXPECT_EQ(window_speed_bps(UINT64_MAX, 0.0), INT64_MAX);
}

// The cart goes as a JSON string, including a negative cart.
TEST(Transfer, AcknowledgementSendsTheCartAsAString) {
    EXPECT_EQ(ack_body("123", 0).dump(), R"({"cart":"0","vantor_order_id":"123"})");
    EXPECT_EQ(ack_body("A-7", 2).dump(), R"({"cart":"2","vantor_order_id":"A-7"})");
    EXPECT_EQ(ack_body("x", -1).dump(), R"({"cart":"-1","vantor_order_id":"x"})");
}

// A free name is kept; a taken one gets "-order" before its extension, plus "-cart" when the cart
// is not 0; when that is taken too, "-2" follows, so order 77 gets Wesele-77-2.zip. A folder
// (is_file false) takes the whole name as its base.
TEST(Naming, LaterFileGetsADistinctNameTaggedWithItsOrder) {
    std::set<std::string> used = {"Wesele.zip", "Wesele-77.zip", "Sesja"};
    auto taken = [&](const std::string& n) { return used.count(n) > 0; };
    EXPECT_EQ(distinct_name("Inne.zip", FileKey{"5", 0}, true, taken), "Inne.zip");
    EXPECT_EQ(distinct_name("Wesele.zip", FileKey{"5", 0}, true, taken), "Wesele-5.zip");
    EXPECT_EQ(distinct_name("Wesele.zip", FileKey{"5", 2}, true, taken), "Wesele-5-2.zip");
    EXPECT_EQ(distinct_name("Wesele.zip", FileKey{"77", 0}, true, taken), "Wesele-77-2.zip");
    EXPECT_EQ(distinct_name("Sesja", FileKey{"9", 1}, false, taken), "Sesja-9-1");
    // An order id with characters a file name cannot hold is made safe.
    EXPECT_EQ(distinct_name("Wesele.zip", FileKey{"a/b:c", 0}, true, taken), "Wesele-a_b_c.zip");
    // A folder's dots are part of its name, not an extension.
    used.insert("v1.2");
    // Treated as a file, v1.2 would become v1-3.2.
    EXPECT_EQ(distinct_name("v1.2", FileKey{"3", 0}, false, taken), "v1.2-3");
}

// An order named after the partial folder or the write probe would have its
// photos cleaned up as stale partial files, or its archive deleted by the
// next folder check: such names are never used as they stand.
TEST(Naming, TheProgramsOwnEntriesAreNeverAnOrdersName) {
    // Nothing is taken, so only the rule for reserved names can change a name.
    auto nothing_taken = [](const std::string&) { return false; };
    struct Case {
        const char* base;
        bool is_file;
        const char* expected;
    } cases[] = {
        {".zv-partial", false, ".zv-partial-5"},
        {".ZV-Partial", false, ".ZV-Partial-5"},
        {".zv-write-test", true, ".zv-write-test-5"},
        {".zv-partial.zip", true, ".zv-partial.zip"},
        {"zv-partial", false, "zv-partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(distinct_name(c.base, FileKey{"5", 0}, c.is_file, nothing_taken), c.expected);
    }
}

}  // namespace
}  // namespace zv
