/*
 * Checks the UTC text helpers. Output always has the fixed YYYY-MM-DD HH:MM:SS shape, and seconds
 * outside the four-digit year range are clamped to year 0000 or 9999. now_utc_str and
 * order_cutoff_utc_str must follow unix_seconds_now whatever TZ is set.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config.h"
#include "db/database.h"
#include "time_text.h"

namespace zv {
namespace {

TEST(TimeText, FormatsUtcWithNineteenCharacters) {
    EXPECT_EQ(utc_time_text(0), "1970-01-01 00:00:00");
    EXPECT_EQ(utc_time_text(1700000000), "2023-11-14 22:13:20");
    // Leap day, and the end of a day.
    EXPECT_EQ(utc_time_text(951782399), "2000-02-28 23:59:59");
    EXPECT_EQ(utc_time_text(951868799), "2000-02-29 23:59:59");
}

TEST(TimeText, OutOfRangeValuesStayInFourDigitYears) {
    EXPECT_EQ(utc_time_text(INT64_MAX), "9999-12-31 23:59:59");
    EXPECT_EQ(utc_time_text(INT64_MIN), "0000-01-01 00:00:00");
    // The seconds-ago form subtracts from now. INT64_MAX therefore clamps to the lowest year, and
    // INT64_MIN must land on the highest year rather than wrap.
    EXPECT_EQ(utc_time_text_seconds_ago(INT64_MAX), "0000-01-01 00:00:00");
    EXPECT_EQ(utc_time_text_seconds_ago(INT64_MIN), "9999-12-31 23:59:59");
}

TEST(TimeText, NowAndCutoffAreTwentyEightDaysApartWhateverTheZone) {
    // The local zone must not matter: only UTC is ever used.
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    // The two clock reads must fall in the same second for an exact comparison, so up to three
    // tries are made. 2419200 is 28 × 86400 seconds.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int64_t before = unix_seconds_now();
        std::string now = now_utc_str();
        std::string cutoff = order_cutoff_utc_str();
        std::int64_t after = unix_seconds_now();
        if (before != after) continue;  // a second boundary passed; measure again
        EXPECT_EQ(now, utc_time_text(before));
        EXPECT_EQ(cutoff, utc_time_text(before - 2419200));
        break;
    }
    // TZ is removed and tzset rerun so later tests see the default zone again. The regex then
    // checks only the shape of the text.
    unsetenv("TZ");
    tzset();
    EXPECT_TRUE(std::regex_match(now_utc_str(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace zv
