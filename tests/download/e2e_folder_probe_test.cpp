// A download folder whose drive never answers: the write probe hangs, yet
// scheduler passes and "check_folder" go on answering and the blocking pool
// does not grow with them.
#include <condition_variable>

#include "commands/settings.h"
#include "download/folder_check.h"
#include "e2e_fixture.h"
#include "runtime/thread_pool.h"

namespace zv::test {
namespace {

// A probe that hangs until released, as a write on a dead mount does.
class HangingProbe {
public:
    HangingProbe() : previous_(replace_folder_probe({[this](const fs::path& p) { return run(p); },
                                                     std::chrono::milliseconds(200)})) {}
    ~HangingProbe() {
        release();
        replace_folder_probe(previous_);
    }
    void release() {
        {
            std::lock_guard lk(m_);
            released_ = true;
        }
        cv_.notify_all();
    }
    int started() {
        std::lock_guard lk(m_);
        return started_;
    }

private:
    bool run(const fs::path& folder) {
        std::unique_lock lk(m_);
        ++started_;
        cv_.wait(lk, [&] { return released_; });
        lk.unlock();
        return probe_folder_writable(folder);
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    int started_ = 0;
    FolderProbe previous_;
};

TEST_F(DownloadE2E, AHangingFolderHoldsOneThreadWhileEverythingElseAnswers) {
    register_settings_commands();
    auto order = add_order("9901", "Zawieszony dysk", {}, 8 * 1024, 1);
    HangingProbe probe;
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    // Nothing runs on the pool between the statements of the start-up.
    ASSERT_TRUE(Harness::eventually([&] { return blocking_pool().busy() == 0; }));
    const std::size_t threads_before = blocking_pool().threads();
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9901"}}, {"force", false}}).ok);

    for (int i = 0; i < 200; ++i) ASSERT_TRUE(scheduler_pass(h.queue()).ok());
    for (int i = 0; i < 50; ++i) {
        auto answer = h.call("check_folder");
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value["available"], false);
        EXPECT_EQ(answer.value["reason"], "unavailable");
    }
    auto state = h.call("get_queue_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.value["pausedReason"], "folder");
    EXPECT_EQ(probe.started(), 1);
    // Once the statements of the passes and commands in flight are done, the
    // one hanging probe is all that holds a thread; a probe per check would
    // hold 250. The pool itself grew by the threads those statements needed
    // when they overlapped (a thread is added whenever none is idle), which
    // under load may be a dozen or so; they retire later.
    EXPECT_TRUE(Harness::eventually([&] { return blocking_pool().busy() == 1; }))
        << blocking_pool().busy() << " busy";
    EXPECT_LE(blocking_pool().threads(), threads_before + 30);
    EXPECT_EQ(h.file("9901", 0).status, "queued");

    // The drive answers again: the next check probes afresh and the file
    // comes through.
    probe.release();
    ASSERT_TRUE(Harness::eventually([&] { return h.call("check_folder").value["available"] == true; }));
    ASSERT_TRUE(h.wait_status("9901", 0, "done"));
}

}  // namespace
}  // namespace zv::test
