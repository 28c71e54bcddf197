// Start-up through the headless host: what setup_app creates, and what it
// refuses to do when the application-data folder cannot be had.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/headless_host.h"
#include "support/scratch_dir.h"

using zv::Json;

TEST(HostStart, UnresolvableDataFolderStopsStartWithoutADatabase) {
    zv::testing::ScratchDir dir;
    zv::HeadlessHost host(dir.path() / "data");
    host.app().set_data_dir_failure(true);
    auto st = host.start();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "unknown path");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "zv-downloader.db"));
    EXPECT_EQ(host.ctx(), nullptr) << "no AppCtx is registered after a failed start";
}

TEST(HostStart, UnusableDataFolderIsAnIoFailure) {
    zv::testing::ScratchDir dir;
    // A file where the folder should be: neither settings nor database can go there.
    auto blocker = dir.path() / "data";
    { std::ofstream(blocker) << "x"; }
    zv::HeadlessHost host(blocker / "inner");
    auto st = host.start();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), zv::AppError::Kind::Io);
}

TEST(HostStart, ManyConcurrentCallsEachAnswerOnce) {
    zv::testing::ScratchDir dir;
    zv::HeadlessHost host(dir.path());
    ASSERT_TRUE(host.start().ok());
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            auto r = host.call("update_settings", Json{{"patch", Json{{"theme", "dark"}}}});
            if (r.ok && r.value["theme"] == "dark") ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 16);
    auto s = host.call("get_settings");
    EXPECT_EQ(s.value["theme"], "dark");
}

#include "api/client.h"
#include "app_ctx.h"

TEST(HostStart, UpdateSettingsHandsTheLanguageToTheClient) {
    zv::testing::ScratchDir dir;
    zv::HeadlessHost host(dir.path());
    ASSERT_TRUE(host.start().ok());
    ASSERT_TRUE(host.call("update_settings", Json{{"patch", Json{{"locale", "pl"}}}}).ok);
    EXPECT_EQ(host.ctx()->api->current_language(), "pl");
    ASSERT_TRUE(host.call("update_settings", Json{{"patch", Json{{"locale", "en"}}}}).ok);
    EXPECT_EQ(host.ctx()->api->current_language(), "en");
    // A rejected patch changes nothing.
    EXPECT_FALSE(host.call("update_settings", Json{{"patch", Json{{"locale", 5}}}}).ok);
    EXPECT_EQ(host.ctx()->api->current_language(), "en");
}
