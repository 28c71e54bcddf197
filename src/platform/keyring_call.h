// How long one call to the desktop keyring may take. A keyring that neither
// answers nor asks anything (a hung daemon, an unlock prompt nobody can see)
// must not hold the program, so a call ends after the call limit. But the
// keyring may ask the person through a window of its own (a password for a
// new keyring, the unlock of a locked one), and a person needs longer than
// that to read and type: while such a prompt is open the limit is the prompt
// limit, counted from when it opened, and once it closes the call has the
// call limit again for the rest of its work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zv::platform {

class KeyringCallTimer {
public:
    using Clock = std::chrono::steady_clock;

    KeyringCallTimer(std::chrono::milliseconds call_limit, std::chrono::milliseconds prompt_limit);

    // Told by the call's own thread.
    void prompt_opened();
    void prompt_closed();
    void finish();

    // Waits until finish() or the deadline, whichever comes first; false when
    // the deadline came first (the caller then cancels the call).
    bool wait();

    // Whether a prompt is open now, and whether one was ever opened.
    bool prompting() const;
    bool prompted() const;

private:
    const std::chrono::milliseconds call_limit_, prompt_limit_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    Clock::time_point deadline_;
    int open_prompts_ = 0;
    bool prompted_ = false;
    bool finished_ = false;
};

}  // namespace zv::platform
