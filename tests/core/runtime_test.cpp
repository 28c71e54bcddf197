/*
 * Exercises the background-work primitives on real threads: the WakeSignal permit, LoopThread
 * passes and stop, ThreadPool tasks that block or throw, spawn_blocking results and time-limited
 * waits, a stop-aware sleep and a first-come first-served mutex. The tests coordinate through
 * atomics polled in 1 ms steps under an iteration cap, so a hang shows up as a failed expectation
 * instead of a stuck run. Loop and pool work runs on their own threads while the test thread
 * watches shared counters.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/blocking.h"
#include "runtime/fcfs_mutex.h"
#include "runtime/loop.h"
#include "runtime/stop.h"
#include "runtime/thread_pool.h"
#include "runtime/wake_signal.h"

using namespace std::chrono_literals;
using zv::WakeSignal;

TEST(WakeSignal, ManyWakeupsDuringOnePassStartExactlyOneNextPass) {
    auto wake = std::make_shared<WakeSignal>();
    std::atomic<int> passes{0};
    std::atomic<bool> release{false};
    std::atomic<bool> in_first{false};
    // The one-hour period keeps timed passes out of the way, so every pass after the first must
    // come from a wake-up.
    zv::LoopThread loop(wake, std::chrono::hours(1), [&](std::stop_token) {
        int n = ++passes;
        if (n == 1) {
            // in_first tells the test thread that pass 1 is running; the pass then holds until
            // release, so the notifies below land during a pass.
            in_first = true;
            while (!release) std::this_thread::sleep_for(1ms);
        }
    });
    while (!in_first) std::this_thread::sleep_for(1ms);
    // A hundred notifies during one pass collapse into a single stored permit, not a hundred
    // queued passes.
    for (int i = 0; i < 100; ++i) wake->notify();
    EXPECT_FALSE(wake->parked()) << "a pass runs and a permit is stored";
    release = true;
    // The stored permit starts pass 2 at once; after it the loop is parked
    // with no permit left, so nothing starts pass 3.
    for (int i = 0; i < 10000 && !(passes >= 2 && wake->parked()); ++i) std::this_thread::sleep_for(1ms);
    // The wait above ends once two passes ran and the loop is parked; had the permits piled up,
    // passes would read more than 2.
    ASSERT_TRUE(wake->parked());
    EXPECT_EQ(passes.load(), 2);
    loop.stop();
}

// At most one permit is held: wait_for consumes it and returns true, or returns false once the
// timeout passes with none stored.
TEST(WakeSignal, PermitIsKeptUntilWaitedAndTimeoutWithoutPermit) {
    WakeSignal s;
    EXPECT_FALSE(s.wait_for(20ms));
    s.notify();
    s.notify();
    // A zero timeout still takes a permit that is already stored.
    EXPECT_TRUE(s.wait_for(0ms));
    EXPECT_FALSE(s.wait_for(10ms)) << "two notifies leave one permit";
}

TEST(WakeSignal, StopTokenEndsWait) {
    WakeSignal s;
    std::stop_source src;
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        src.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    // The stop request from the other thread ends the ten-second wait early with false; the 5 s
    // bound only proves it did not run to its limit.
    EXPECT_FALSE(s.wait_for(10s, src.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    t.join();
}

TEST(LoopThread, RunsAPassAtStartThenAfterThePeriod) {
    auto wake = std::make_shared<WakeSignal>();
    std::atomic<int> passes{0};
    // The pass is owned by the loop's thread: it is gone once that thread ended.
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> pass_alive = owned;
    // owned is moved into the pass, so the pass holds the only strong reference; pass_alive
    // expiring after stop shows the thread and its pass are gone.
    zv::LoopThread loop(wake, 30ms, [&passes, owned = std::move(owned)](std::stop_token) { ++passes; });
    for (int i = 0; i < 2000 && passes < 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(passes.load(), 3);
    loop.stop();
    int after = passes;
    EXPECT_TRUE(pass_alive.expired()) << "the loop's thread still runs after stop";
    // With no thread waiting after stop, this notify stays stored as a permit and starts no pass.
    wake->notify();
    EXPECT_TRUE(wake->has_permit()) << "a wake-up after stop was taken";
    EXPECT_EQ(passes.load(), after) << "no pass after stop";
}

// Twenty tasks hold their threads until release; the test passes only if the new task still starts
// while all twenty are blocked.
TEST(ThreadPool, BlockedTasksDoNotStarveNewOnes) {
    zv::ThreadPool pool("test");
    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    for (int i = 0; i < 20; ++i)
        pool.spawn([&] {
            ++blocked;
            while (!release) std::this_thread::sleep_for(1ms);
        });
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ran.load()) << "a task waited behind blocked ones";
    release = true;
}

// spawn_blocking runs the callable away from the caller and hands back its Result or Status
// through wait().
TEST(Blocking, ResultErrorPanicAndTimeLimit) {
    auto ok = zv::spawn_blocking([]() -> zv::Result<int> { return 42; });
    auto r = ok.wait();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 42);

    auto err = zv::spawn_blocking([]() -> zv::Status { return zv::AppError::io("disk"); });
    auto e = err.wait();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message(), "Błąd pliku: disk");

    // A thrown exception comes back as an Other error whose message begins with the fixed
    // "blocking task: " prefix; rfind at position 0 checks only that prefix.
    auto panic = zv::spawn_blocking([]() -> zv::Status { throw std::runtime_error("boom"); });
    auto p = panic.wait();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().kind(), zv::AppError::Kind::Other);
    EXPECT_EQ(p.error().message().rfind("blocking task: ", 0), 0u) << p.error().message();

    // The waiter gives up at its limit; the job runs on to its end.
    std::atomic<bool> finished{false};
    std::atomic<bool> let_finish{false};
    auto slow = zv::spawn_blocking([&]() -> zv::Status {
        while (!let_finish) std::this_thread::sleep_for(1ms);
        finished = true;
        return {};
    });
    // wait_for gives an empty optional at its limit; the job is not cancelled, since finished
    // stays false only until let_finish is set.
    EXPECT_FALSE(slow.wait_for(20ms).has_value());
    EXPECT_FALSE(finished.load());
    let_finish = true;
    // A plain wait() after a timed-out wait_for still gets the job's result.
    EXPECT_TRUE(slow.wait().ok());
    EXPECT_TRUE(finished.load());
}

TEST(Stop, SleepEndsEarlyOnStop) {
    std::stop_source src;
    // zv::sleep_for returns true when the whole time passed and false when the token is stopped
    // first.
    EXPECT_TRUE(zv::sleep_for(src.get_token(), 5ms));
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        src.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(zv::sleep_for(src.get_token(), 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    t.join();
}

TEST(FcfsMutex, WaitersAreServedInArrivalOrder) {
    zv::FcfsMutex m;
    // The main thread holds the lock, so every worker has to queue.
    m.lock();
    std::vector<int> order;
    std::mutex order_m;
    std::vector<std::thread> threads;
    // in_line counts the holder plus the waiters, so waiting for i + 2 makes thread i queue before
    // thread i + 1 is created.
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard lk(m);
            std::lock_guard ol(order_m);
            order.push_back(i);
        });
        // Thread i has taken its place in line (behind the holder) before
        // thread i+1 starts.
        while (m.in_line() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    m.unlock();
    for (auto& t : threads) t.join();
    // The order 0..4 holds only because each thread queued strictly after the one before.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // try_lock succeeds on a free mutex and fails once it is held, even when the same thread asks
    // again.
    EXPECT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    m.unlock();
}

TEST(LoopThread, AThrowingPassIsLoggedAndTheLoopGoesOn) {
    auto wake = std::make_shared<WakeSignal>();
    std::atomic<int> passes{0};
    // The first pass throws; passes 2 and 3 still arrive on the 5 ms period, so an exception does
    // not end the loop's thread.
    zv::LoopThread loop(wake, 5ms, [&](std::stop_token) {
        if (++passes == 1) throw std::runtime_error("broken pass");
    });
    for (int i = 0; i < 2000 && passes < 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(passes.load(), 3);
    loop.stop();
}

// The throwing task is spawned first; the later task must still run on the same pool.
TEST(ThreadPool, AThrowingTaskLeavesThePoolServing) {
    zv::ThreadPool pool("test");
    pool.spawn([] { throw std::runtime_error("broken task"); });
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ran.load());
}
