/*
 * Turns a failed download's error into a FailureDecision. Sign-in and folder errors requeue
 * without charging an attempt, throttling waits as long as the service says within bounds, and
 * terminal errors stop at once. Every other kind costs one attempt and follows the retry_wait_for
 * ladder until it runs out. Retry times are UTC text built from now_unix plus the chosen wait.
 */
#include "download/failure_policy.h"

#include <algorithm>
#include "download/queue_types.h"
#include "time_text.h"

namespace zv {

bool failure_counts_attempts(const AppError& error) {
    switch (error.kind()) {
        case AppError::Kind::Api:
        case AppError::Kind::Http:
        case AppError::Kind::Db:
        case AppError::Kind::Io:
        case AppError::Kind::Other:
            return true;
        default:
            return false;
    }
}

std::optional<std::chrono::seconds> retry_wait_for(std::int64_t n) {
    using std::chrono::seconds;
    if (n <= 1) return seconds(5);
    if (n == 2) return seconds(15);
    if (n == 3) return seconds(60);
    if (n == 4) return seconds(300);
    return std::nullopt;
}

std::uint64_t clamp_throttle_secs(std::uint64_t secs) {
    return std::clamp(secs, kMinThrottleSecs, kMaxThrottleSecs);
}

FailureDecision decide_failure(const AppError& error, std::int64_t stored_attempts, std::int64_t now_unix) {
    FailureDecision d;
    d.message = error.message();
    switch (error.kind()) {
        case AppError::Kind::AuthExpired:
        case AppError::Kind::FolderUnavailable:
            // Not the file's fault: back into the queue, no attempt counted.
            d.new_status = file_status::kQueued;
            d.kind = "network";
            return d;
        case AppError::Kind::Throttled: {
            d.new_status = file_status::kThrottled;
            d.kind = "throttled";
            // Example: Retry-After 0 is raised to 5 s, and ten days is cut to 259200 s, before
            // being added to now_unix.
            const auto wait = static_cast<std::int64_t>(clamp_throttle_secs(error.retry_after_secs()));
            d.retry_at = utc_time_text(now_unix + wait);
            return d;
        }
        case AppError::Kind::Terminal:
            d.new_status = file_status::kFailedTerminal;
            d.kind = "terminal";
            d.attempts_increment = 1;
            return d;
        default:
            break;
    }
    d.kind = "network";
    d.attempts_increment = 1;
    // A negative stored count counts as zero. Stored 3 gives n = 4 and a 300 s wait, while stored
    // 4 gives n = 5, where the ladder has no wait left, so the file fails for good.
    const std::int64_t n = std::max<std::int64_t>(stored_attempts, 0) + 1;
    if (auto wait = retry_wait_for(n)) {
        d.new_status = file_status::kFailedRetryable;
        d.retry_at = utc_time_text(now_unix + wait->count());
    } else {
        d.new_status = file_status::kFailedTerminal;
    }
    return d;
}

std::chrono::seconds ack_backoff(int refusals) {
    if (refusals <= 0) return std::chrono::seconds(0);
    std::int64_t secs = 30;
    // Doubles once per refusal after the first: 1 gives 30 s, 3 gives 120 s, and 8 reaches 3840,
    // which min caps to 3600. The loop stops once 3600 is reached, so a large count cannot
    // overflow secs.
    for (int i = 1; i < refusals && secs < 3600; ++i) secs *= 2;
    return std::chrono::seconds(std::min<std::int64_t>(secs, 3600));
}

}  // namespace zv
