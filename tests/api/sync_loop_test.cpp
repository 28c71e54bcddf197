// The sync loop: what it reports after a failed pass, its silence when the
// session ended, the one stored wake-up, and a prompt stop.
#include <gtest/gtest.h>

#include <thread>

#include "log.h"
#include "sync_test_support.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testsupport::ServiceFixture;

class SyncLoop : public ServiceFixture {
protected:
    void TearDown() override { app_->shutdown(); }

    std::shared_ptr<WakeSignal> start(std::chrono::milliseconds period = std::chrono::hours(1)) {
        SyncOptions options;
        options.period = period;
        return start_sync_loop(app_, ctx_.api, ctx_.db, ctx_.settings, options);
    }
    std::size_t count_state(const std::string& state) {
        std::size_t n = 0;
        for (auto& e : events("sync-status"))
            if (e.payload["state"] == state) ++n;
        return n;
    }
    // Bounded wait for a condition; the limit fits a loaded small machine.
    template <class F>
    static bool eventually(F f, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() >= until) return f();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Wakes the loop `n` times, each time waiting until the woken pass is over
    // and the loop is parked again: `n` whole passes went by.
    void passes_go_by(WakeSignal& wake, int n) {
        for (int i = 0; i < n; ++i) {
            wake.notify();
            ASSERT_TRUE(eventually([&] { return wake.parked(); })) << "pass " << i + 1 << " did not end";
        }
    }
    bool has_state(const std::string& state) {
        return app_->wait_event("sync-status", 10s, [&](const Json& p) { return p["state"] == state; }).has_value();
    }
};

TEST_F(SyncLoop, FailedPassIsLoggedAndReportedWithoutLastSyncTime) {
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::BrokenJson;
    service_.add_fault(rule);
    std::vector<std::string> warnings;
    int obs = log::add_observer([&](log::Level level, std::string_view target, std::string_view msg) {
        if (level == log::Level::Warn && target == "zv_downloader_lib::sync") warnings.emplace_back(msg);
    });
    start();
    ASSERT_TRUE(has_state("error"));
    app_->shutdown();
    log::remove_observer(obs);
    auto failed = app_->wait_event("sync-status", 1s, [](const Json& p) { return p["state"] == "error"; });
    ASSERT_TRUE(failed);
    const Json& p = failed->payload;
    EXPECT_EQ(p["error"], "Nieprawidłowa odpowiedź serwera (HTTP 200).");
    EXPECT_FALSE(p.contains("lastSyncAt"));
    EXPECT_NEAR(p["nextSyncAt"].get<std::int64_t>(), fake::now_unix() + 120, 5);
    EXPECT_EQ(warnings, std::vector<std::string>{"sync: Nieprawidłowa odpowiedź serwera (HTTP 200)."});
}

TEST_F(SyncLoop, EndedSessionIsNeitherLoggedNorReportedAsAnError) {
    service_.revoke_access_tokens();
    service_.revoke_refresh_tokens();
    start();
    ASSERT_TRUE(app_->wait_event("auth-expired", 10s));
    app_->shutdown();
    EXPECT_EQ(count_state("syncing"), 1u);
    EXPECT_EQ(count_state("error"), 0u);
    EXPECT_FALSE(ctx_.api->has_session());
}

TEST_F(SyncLoop, WithoutSessionNothingIsSentUntilWoken) {
    ctx_.api->clear_session();
    auto wake = start(200ms);
    passes_go_by(*wake, 3);
    EXPECT_TRUE(events("sync-status").empty());
    EXPECT_EQ(list_requests(), 0u);
    sign_in();
    wake->notify();
    EXPECT_TRUE(has_state("idle"));
}

TEST_F(SyncLoop, WakeUpsDuringAPassStartExactlyOneMorePass) {
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::Stall;
    rule.stall = 1500ms;
    service_.add_fault(rule);
    auto wake = start();
    ASSERT_TRUE(app_->wait_event("sync-status", 5s));
    ASSERT_TRUE(eventually([&] { return list_requests() >= 1; }));  // the first pass waits for its listing
    for (int i = 0; i < 3; ++i) wake->notify();
    // Two passes end; then the loop is parked for its hour-long timer, no
    // wake-up left to start a third.
    ASSERT_TRUE(eventually([&] { return count_state("idle") + count_state("error") >= 2 && wake->parked(); }));
    EXPECT_EQ(count_state("syncing"), 2u);
}

TEST_F(SyncLoop, ShutdownEndsAStalledPassPromptly) {
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::Stall;
    rule.stall = 20s;
    service_.add_fault(rule);
    start();
    ASSERT_TRUE(app_->wait_event("sync-status", 5s));
    ASSERT_TRUE(eventually([&] { return list_requests() >= 1; }));  // the pass waits for its listing
    const auto t0 = std::chrono::steady_clock::now();
    app_->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(count_state("error"), 0u);  // a stop is not a failure
}

}  // namespace
}  // namespace zv
