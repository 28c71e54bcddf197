#include "time_text.h"

#include <ctime>

#include <fmt/format.h>

namespace zv {

namespace {
// 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
constexpr std::int64_t kMinSeconds = -62167219200;
constexpr std::int64_t kMaxSeconds = 253402300799;
}  // namespace

std::string utc_time_text(std::int64_t unix_seconds) {
    if (unix_seconds < kMinSeconds) unix_seconds = kMinSeconds;
    if (unix_seconds > kMaxSeconds) unix_seconds = kMaxSeconds;
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::int64_t unix_seconds_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string utc_time_text_seconds_ago(std::int64_t seconds) {
    // Beyond the whole span of four-digit years the answer is an end of that
    // span anyway; clamping first keeps the subtraction from overflowing.
    constexpr std::int64_t kSpan = kMaxSeconds - kMinSeconds;
    if (seconds > kSpan) seconds = kSpan;
    if (seconds < -kSpan) seconds = -kSpan;
    return utc_time_text(unix_seconds_now() - seconds);
}

}  // namespace zv
