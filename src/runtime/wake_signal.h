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
        ++waiting_;
        bool woke = cv_.wait_for(lk, stop, timeout, [&] { return permit_; });
        --waiting_;
        if (woke) permit_ = false;
        return woke;
    }

    bool has_permit() const {
        std::lock_guard lk(m_);
        return permit_;
    }

    // True while a loop is parked in wait_for with no permit left: its pass
    // is over and nothing but the timer or a new notify() starts the next
    // one. Tests use it to check "no further pass" without a stretch of clock.
    bool parked() const {
        std::lock_guard lk(m_);
        return waiting_ > 0 && !permit_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    bool permit_ = false;
    int waiting_ = 0;
};

}  // namespace zv
