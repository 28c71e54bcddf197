// What the card and print tests run against: the stand-in order service on
// 127.0.0.1 (cards included), a real database file, real settings, an
// ApiClient signed in as the service's user "demo" (licences 101 and 102)
// with an in-memory credential store, a recording application handle and a
// captured log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/client.h"
#include "app_ctx.h"
#include "config.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_service_cards.h"
#include "host/headless_host.h"
#include "log.h"
#include "platform/keyring.h"
#include "print/temp_dir.h"
#include "support/service_fixture.h"
#include "sync/order_sync.h"

namespace zv::test {

class LogLines {
public:
    LogLines() {
        id_ = log::add_observer([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lk(m_);
            lines_.push_back(std::string(level == log::Level::Warn    ? "WARN "
                                         : level == log::Level::Error ? "ERROR "
                                                                      : "INFO ") +
                             std::string(target) + ": " + std::string(message));
        });
    }
    ~LogLines() { log::remove_observer(id_); }
    // Lines that begin with `prefix` (for example "WARN zv_downloader_lib::summary: ").
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::lock_guard lk(m_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

private:
    int id_ = 0;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

class PrintFixture : public testing::ServiceTest {
protected:
    void SetUp() override {
        start_services(std::chrono::seconds(20));
        sign_in();
    }

    // An order of the user "demo" on the service, created `age_secs` ago and
    // changed just now, so the next delta listing brings it.
    void add_order(const std::string& id, std::int64_t age_secs = 3600, const std::string& licence = "101") {
        put_order(id, age_secs, 0, licence);
    }

    // One pass of the real order sync into the database.
    void sync() {
        auto st = sync_once(SyncDeps{app_, ctx_.api, ctx_.db, ctx_.settings, SyncOptions{}});
        ASSERT_TRUE(st.ok()) << st.error().message();
    }

    void patch_settings(const Json& patch) {
        auto r = apply_settings_patch(ctx_.settings, patch);
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    std::size_t card_requests(const std::string& id) { return service_.count("GET", fake::card_request_path(id)); }

    LogLines log_;
};

}  // namespace zv::test
