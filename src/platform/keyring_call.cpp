/*
 * Keeps one deadline for a keyring call: prompt_opened and prompt_closed move it, and wait()
 * follows it. All state sits under one mutex, and a condition variable wakes the waiter on every
 * change.
 */
#include "platform/keyring_call.h"

namespace zv::platform {

KeyringCallTimer::KeyringCallTimer(std::chrono::milliseconds call_limit, std::chrono::milliseconds prompt_limit)
    : call_limit_(call_limit), prompt_limit_(prompt_limit), deadline_(Clock::now() + call_limit) {}

void KeyringCallTimer::prompt_opened() {
    {
        std::lock_guard lk(m_);
        ++open_prompts_;
        prompted_ = true;
        // Counted from the newest opening. With a 10 s call limit and a 5 min prompt limit, a
        // prompt opened at 3 s moves the deadline to 5 min after 3 s.
        deadline_ = Clock::now() + prompt_limit_;
    }
    cv_.notify_all();
}

void KeyringCallTimer::prompt_closed() {
    {
        std::lock_guard lk(m_);
        if (open_prompts_ > 0) --open_prompts_;
        // The deadline returns to the call limit only when the last of several open prompts
        // closes; an extra close never takes the count below zero.
        deadline_ = Clock::now() + (open_prompts_ > 0 ? prompt_limit_ : call_limit_);
    }
    cv_.notify_all();
}

void KeyringCallTimer::finish() {
    {
        std::lock_guard lk(m_);
        finished_ = true;
    }
    cv_.notify_all();
}

bool KeyringCallTimer::wait() {
    std::unique_lock lk(m_);
    // The deadline moves when a prompt opens or closes; each change wakes
    // this wait, which then waits for the new one.
    while (!finished_) {
        const auto deadline = deadline_;
        // wait_until returns the predicate's value at timeout, so false means the deadline passed
        // without being moved.
        if (cv_.wait_until(lk, deadline, [&] { return finished_ || deadline_ != deadline; })) continue;
        return false;
    }
    return true;
}

bool KeyringCallTimer::prompting() const {
    std::lock_guard lk(m_);
    return open_prompts_ > 0;
}

bool KeyringCallTimer::prompted() const {
    std::lock_guard lk(m_);
    return prompted_;
}

}  // namespace zv::platform
