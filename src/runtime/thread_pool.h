// A growing thread pool. A task never waits for a free thread: when every
// thread is busy (for example command bodies blocked on slow HTTP) a new one
// is started, and threads idle for a while retire. So command tasks cannot
// starve each other, and blocking jobs never queue behind long transfers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zv {

class ThreadPool {
public:
    explicit ThreadPool(std::string name, std::size_t max_threads = 512);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void spawn(std::function<void()> task);

    std::size_t threads() const;
    // Threads running a task (not waiting for one).
    std::size_t busy() const;

private:
    void worker();

    std::string name_;
    std::size_t max_threads_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> tasks_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool shutting_down_ = false;
};

// The pool for command tasks and other asynchronous work.
ThreadPool& task_pool();
// The pool for blocking work: SQL, file checks, writes, moves, ZIP work.
ThreadPool& blocking_pool();

}  // namespace zv
