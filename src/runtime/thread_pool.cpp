#include "runtime/thread_pool.h"

#include <chrono>
#include <thread>

#include "log.h"

namespace zv {

namespace {
constexpr auto kIdleRetire = std::chrono::seconds(30);
}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads) {}

ThreadPool::~ThreadPool() {
    std::unique_lock lk(m_);
    shutting_down_ = true;
    cv_.notify_all();
    // Threads are detached; wait (bounded) for idle ones to leave so that a
    // pool destroyed at exit does not pull memory from under them.
    done_cv_.wait_for(lk, std::chrono::seconds(2), [&] { return threads_ == idle_ && idle_ == 0; });
}

void ThreadPool::spawn(std::function<void()> task) {
    std::lock_guard lk(m_);
    tasks_.push_back(std::move(task));
    // Every queued task must find a thread of its own unless one is idle.
    if (idle_ >= tasks_.size() || threads_ >= max_threads_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { worker(); }).detach();
}

std::size_t ThreadPool::threads() const {
    std::lock_guard lk(m_);
    return threads_;
}

std::size_t ThreadPool::busy() const {
    std::lock_guard lk(m_);
    return threads_ - idle_;
}

void ThreadPool::worker() {
    std::unique_lock lk(m_);
    for (;;) {
        if (tasks_.empty()) {
            ++idle_;
            bool got = cv_.wait_for(lk, kIdleRetire, [&] { return !tasks_.empty() || shutting_down_; });
            --idle_;
            if (!got || (shutting_down_ && tasks_.empty())) break;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        // Tasks report their failures as values; whatever is thrown past one
        // is logged and the thread serves the next task.
        try {
            task();
        } catch (const std::exception& e) {
            log::error("zv_downloader_lib::runtime", "{} task failed: {}", name_, e.what());
        } catch (...) {
            log::error("zv_downloader_lib::runtime", "{} task failed", name_);
        }
        task = nullptr;
        lk.lock();
    }
    --threads_;
    done_cv_.notify_all();
}

ThreadPool& task_pool() {
    static auto* pool = new ThreadPool("task");  // lives until exit: loops may run to the end
    return *pool;
}

ThreadPool& blocking_pool() {
    static auto* pool = new ThreadPool("blocking");
    return *pool;
}

}  // namespace zv
