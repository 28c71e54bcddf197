// A first-come-first-served mutex (ticket lock): waiters get the lock in the
// order they asked for it. Used where fairness matters, such as the session's
// refresh lock, so a renewal never waits behind a stream of later callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zv {

class FcfsMutex {
public:
    void lock() {
        std::unique_lock lk(m_);
        std::uint64_t mine = next_++;
        cv_.wait(lk, [&] { return serving_ == mine; });
    }

    void unlock() {
        {
            std::lock_guard lk(m_);
            ++serving_;
        }
        cv_.notify_all();
    }

    bool try_lock() {
        std::lock_guard lk(m_);
        if (serving_ != next_) return false;
        ++next_;
        return true;
    }

    // The holder plus the waiters right now. Lets a test order its threads
    // by waiting until each has taken its place in line.
    std::uint64_t in_line() {
        std::lock_guard lk(m_);
        return next_ - serving_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace zv
