// Records the log lines of one target while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace zv::testing {

class LogCapture {
public:
    explicit LogCapture(std::string target) : target_(std::move(target)) {
        // The observer runs on whichever thread logs. It checks the target before taking the lock,
        // then appends each matching message under m_.
        id_ = log::add_observer([this](log::Level, std::string_view target, std::string_view message) {
            if (target != target_) return;
            std::lock_guard lk(m_);
            lines_.emplace_back(message);
        });
    }
    // Removing the observer first stops the callback, which captures this, from running against a
    // destroyed capture.
    ~LogCapture() { log::remove_observer(id_); }

    std::vector<std::string> lines() const {
        std::lock_guard lk(m_);
        return lines_;
    }

private:
    std::string target_;
    int id_ = 0;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace zv::testing
