/*
 * Intercepts writev and sync_file_range for this test program and hands each call on to the next
 * definition found through dlsym, except on files whose /proc/self/fd link ends in ".part", where
 * an armed test can hold a writev until released or make one write-back wait fail with EIO. Hold
 * counts share hold_m and hold_cv. arm_write_hold raises holds_armed, and a caught writev takes
 * the next number and notifies. wait_writes_held and release_write_hold count from base. reset
 * lifts base and released_through to holds_caught, so every held write resumes and numbering
 * restarts at 1.
 */
#include "download/io_fault/system_call_stand_ins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zv::test::io_fault {
namespace {

std::atomic<bool> fail_wait_armed{false};
std::atomic<int> errors_reported{0};

// Holds armed and not yet caught; every write caught so far, numbered from 1
// over the program's life; the numbers released one by one and all those up
// to `released_through`; the tests number from `base` on.
std::mutex hold_m;
std::condition_variable hold_cv;
std::atomic<int> holds_armed{0};
int holds_caught = 0;
std::set<int> holds_released;
int released_through = 0;
int base = 0;

// Resolves the descriptor through its /proc/self/fd link, and an unreadable link counts as no part
// file. The name is bounded by readlink's returned length because readlink adds no terminator.
bool is_part_file(int fd) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    if (n <= 0) return false;
    constexpr std::string_view suffix = ".part";
    const std::string_view name(link, static_cast<std::size_t>(n));
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Called with the hold lock free; answers once this write may go on.
void hold_if_armed(int fd) {
    if (holds_armed.load() == 0 || !is_part_file(fd)) return;
    std::unique_lock lk(hold_m);
    // Checked again under the lock because two writers may both have seen one armed hold before
    // locking, and only the first may consume it.
    if (holds_armed == 0) return;
    --holds_armed;
    const int number = ++holds_caught;
    hold_cv.notify_all();
    // The caught number is let go either one by one through holds_released or all at once by reset
    // raising released_through past it.
    hold_cv.wait(lk, [&] { return number <= released_through || holds_released.count(number) > 0; });
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void fail_next_write_back_wait() { fail_wait_armed = true; }
int write_back_errors_reported() { return errors_reported.load(); }

void arm_write_hold() { ++holds_armed; }

bool wait_writes_held(int count, std::chrono::milliseconds limit) {
    std::unique_lock lk(hold_m);
    return hold_cv.wait_for(lk, limit, [&] { return holds_caught - base >= count; });
}

void release_write_hold(int number) {
    {
        std::lock_guard lk(hold_m);
        holds_released.insert(base + number);
    }
    hold_cv.notify_all();
}

void reset() {
    fail_wait_armed = false;
    {
        std::lock_guard lk(hold_m);
        holds_armed = 0;
        released_through = base = holds_caught;
    }
    hold_cv.notify_all();
}

}  // namespace zv::test::io_fault

using namespace zv::test::io_fault;

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    hold_if_armed(fd);
    return next(fd, iov, count);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    static const auto next = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) && fail_wait_armed.load() && is_part_file(fd) &&
        fail_wait_armed.exchange(false)) {
        ++errors_reported;
        errno = EIO;
        return -1;
    }
    return next(fd, offset, nbytes, flags);
}
