// A loop's wake-up: notify-one with one stored permit. Any number of
// notify() calls made while the loop is busy leave exactly one permit, so
// they start exactly one immediate next pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zv {

class WakeSignal {
public:
    void notify() {
        {
            std::lock_guard lk(m_);
            permit_ = true;
        }
        cv_.notify_one();
    }

    // Waits until a permit is there (consuming it), the time is up or the
    // token asks to stop. True when woken by a permit.
    bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
        std::unique_lock lk(m_);
        bool woke = cv_.wait_for(lk, stop, timeout, [&] { return permit_; });
        if (woke) permit_ = false;
        return woke;
    }

    bool has_permit() const {
        std::lock_guard lk(m_);
        return permit_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    bool permit_ = false;
};

}  // namespace zv
