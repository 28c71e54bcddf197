// What a worker does with a failed download: the new status, the event's
// kind, the retry time and whether the failure counts as an attempt. Pure
// functions of the error, the stored attempts and the current time, so the
// whole policy is testable without a queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace zv {

struct FailureDecision {
    std::string new_status;
    std::string kind;                     // "network", "throttled" or "terminal"
    std::optional<std::string> retry_at;  // UTC time text, absent when none
    int attempts_increment = 0;           // 0 or 1
    std::string message;                  // AppError::message of the job's error
    bool operator==(const FailureDecision&) const = default;
};

// Ordinary failures (Api, Http, Db, Io, Other) need the stored attempt count;
// the others are decided without it.
bool failure_counts_attempts(const AppError& error);

// The wait before retry number n of an ordinary failure (n = stored attempts
// + 1): 5 s, 15 s, 60 s, 300 s; none from the fifth on (give up).
std::optional<std::chrono::seconds> retry_wait_for(std::int64_t n);

// Bounds a wait ordered by the service (Retry-After): "0" must not make the
// scheduler retry in a hot loop, and a huge value must neither overflow the
// clock nor produce a time text that sorts before now.
inline constexpr std::uint64_t kMinThrottleSecs = 5;
inline constexpr std::uint64_t kMaxThrottleSecs = 3 * 24 * 3600;
std::uint64_t clamp_throttle_secs(std::uint64_t secs);

// `stored_attempts` is only read for ordinary failures.
// `now_unix` is the current time in Unix seconds.
FailureDecision decide_failure(const AppError& error, std::int64_t stored_attempts, std::int64_t now_unix);

// How long a refused acknowledgement waits before it is offered again: 30 s
// after the first refusal, doubling, at most one hour. Keeps a few refused
// files from starving the others and from hammering the service every pass.
std::chrono::seconds ack_backoff(int refusals);

}  // namespace zv
