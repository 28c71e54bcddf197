// The running map: an entry belongs to one worker, so a worker that ends
// late never removes a newer worker of the same file.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include <algorithm>
#include <future>
#include <optional>

#include "download/queue.h"

namespace zv {
namespace {

// Workers end as soon as they find no row to claim. Holding the database
// lock (and seeing it held before any worker starts) keeps their claim step
// waiting, so they stay in the map while the test looks.
class RunningMap : public test::DbFixture {
protected:
    void hold_database() {
        std::promise<void> holding;
        held_ = db_.run_blocking([&holding, f = release_.get_future().share()](sqlite3*) -> Status {
            holding.set_value();
            f.wait();
            return {};
        });
        holding.get_future().wait();
    }
    void release_database() {
        release_.set_value();
        (void)held_->wait();
    }

private:
    std::promise<void> release_;
    std::optional<Job<void>> held_;
};

TEST_F(RunningMap, AWorkerRemovesOnlyItsOwnEntry) {
    // No session and no application handle: a worker finds no row to claim
    // and would end at once.
    auto q = std::make_shared<DownloadQueue>(nullptr, SettingsStore{}, nullptr, db_);
    const FileKey key{"1", 0};
    hold_database();
    ASSERT_TRUE(q->start_workers({key}, 3));
    auto first = q->take_worker(key);  // as "cancel_download" does before the abort
    ASSERT_TRUE(first);
    first->stop.request_stop();
    ASSERT_TRUE(q->start_workers({key, key}, 3));  // a newer worker of the same file; one entry per key
    auto second = q->running_worker(key);
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(q->running_count(), 1u);

    q->remove_worker(key, *first);  // the aborted one ends late
    EXPECT_EQ(q->running_worker(key), second);

    q->remove_worker(key, *second);
    EXPECT_EQ(q->running_count(), 0u);
    release_database();
    q->shutdown(std::chrono::seconds(5));
    EXPECT_EQ(q->live_worker_threads(), 0u);
}

TEST_F(RunningMap, ConcurrencyLimitAndKeysAlreadyRunning) {
    auto q = std::make_shared<DownloadQueue>(nullptr, SettingsStore{}, nullptr, db_);
    q->paused = true;
    std::vector<FileKey> keys;
    for (int i = 0; i < 5; ++i) keys.push_back(FileKey{"k", i});
    hold_database();
    EXPECT_TRUE(q->start_workers(keys, 2));
    EXPECT_EQ(q->running_count(), 2u);
    EXPECT_FALSE(q->start_workers(keys, 2));
    auto running = q->running_keys();
    std::sort(running.begin(), running.end(), [](auto& a, auto& b) { return a.cart < b.cart; });
    EXPECT_EQ(running, (std::vector<FileKey>{keys[0], keys[1]}));  // the first keys of the list
    release_database();
    q->shutdown(std::chrono::seconds(5));
}

}  // namespace
}  // namespace zv
