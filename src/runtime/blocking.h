// Blocking jobs: work handed to the blocking pool whose result is awaited,
// optionally with a time limit after which the waiter gives up while the job
// runs on to its end. A job that throws becomes "blocking task: {}".
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "result.h"
#include "runtime/thread_pool.h"

namespace zv {

template <class T>
class Job {
public:
    // Waits for the job's end.
    Result<T> wait() {
        std::unique_lock lk(s_->m);
        s_->cv.wait(lk, [&] { return s_->result.has_value(); });
        return *s_->result;
    }

    // Waits at most `limit`; nothing when the job has not ended by then (it
    // goes on running, and its result is dropped).
    std::optional<Result<T>> wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lk(s_->m);
        if (!s_->cv.wait_for(lk, limit, [&] { return s_->result.has_value(); })) return std::nullopt;
        return *s_->result;
    }

    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<T>> result;
    };
    explicit Job(std::shared_ptr<State> s) : s_(std::move(s)) {}

private:
    std::shared_ptr<State> s_;
};

namespace detail {
template <class R>
struct result_value;
template <class T>
struct result_value<Result<T>> {
    using type = T;
};
}  // namespace detail

// Runs `fn` (returning Result<T> or Status) on the blocking pool.
template <class F, class R = std::invoke_result_t<F&>, class T = typename detail::result_value<R>::type>
Job<T> spawn_blocking(F fn) {
    auto state = std::make_shared<typename Job<T>::State>();
    blocking_pool().spawn([state, fn = std::move(fn)]() mutable {
        std::optional<Result<T>> r;
        try {
            r.emplace(fn());
        } catch (const std::exception& e) {
            r.emplace(AppError::blocking_task(std::string("task panicked: ") + e.what()));
        } catch (...) {
            r.emplace(AppError::blocking_task("task panicked"));
        }
        {
            std::lock_guard lk(state->m);
            state->result = std::move(r);
        }
        state->cv.notify_all();
    });
    return Job<T>(state);
}

}  // namespace zv
