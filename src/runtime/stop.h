// Stop tokens end a worker's waits: a sleep returns early when the token asks
// to stop, and transfers poll the token at each wait (libcurl's progress hook).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zv {

// Sleeps for `d` unless `st` asks to stop first. False when stopped.
inline bool sleep_for(std::stop_token st, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    return !cv.wait_for(lk, st, d, [] { return false; }) && !st.stop_requested();
}

}  // namespace zv
