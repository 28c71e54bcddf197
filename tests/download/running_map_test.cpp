// The running map: an entry belongs to one worker, so a worker that ends
// late never removes a newer worker of the same file.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include <algorithm>
#include <future>

#include "download/queue.h"

namespace zv {
namespace {

class RunningMap : public test::DbFixture {};

TEST_F(RunningMap, AWorkerRemovesOnlyItsOwnEntry) {
    // No session and no application handle: a worker finds no row to claim
    // and ends at once, which is all this test needs of it.
    auto q = std::make_shared<DownloadQueue>(nullptr, SettingsStore{}, nullptr, db_);
    const FileKey key{"1", 0};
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
    q->shutdown(std::chrono::seconds(5));
    EXPECT_EQ(q->live_worker_threads(), 0u);
}

TEST_F(RunningMap, ConcurrencyLimitAndKeysAlreadyRunning) {
    auto q = std::make_shared<DownloadQueue>(nullptr, SettingsStore{}, nullptr, db_);
    q->paused = true;
    std::vector<FileKey> keys;
    for (int i = 0; i < 5; ++i) keys.push_back(FileKey{"k", i});
    // Workers end as soon as they find no row; hold their claim step by
    // holding the database lock, so they stay in the map while we look.
    std::promise<void> release;
    auto held = db_.run_blocking([f = release.get_future().share()](sqlite3*) -> Status {
        f.wait();
        return {};
    });
    EXPECT_TRUE(q->start_workers(keys, 2));
    EXPECT_EQ(q->running_count(), 2u);
    EXPECT_FALSE(q->start_workers(keys, 2));
    auto running = q->running_keys();
    std::sort(running.begin(), running.end(), [](auto& a, auto& b) { return a.cart < b.cart; });
    EXPECT_EQ(running, (std::vector<FileKey>{keys[0], keys[1]}));  // the first keys of the list
    release.set_value();
    (void)held.wait();
    q->shutdown(std::chrono::seconds(5));
}

}  // namespace
}  // namespace zv
