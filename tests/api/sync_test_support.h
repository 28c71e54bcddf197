// A stand-in order service on 127.0.0.1, a real database file and a client
// signed in as the service's user "demo" (licences 101 and 102): what the
// sync and the order commands run against in these tests.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <sqlite3.h>
#include <string>

#include "api/client.h"
#include "app_ctx.h"
#include "command_table.h"
#include "config.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "fake_service/fake_service.h"
#include "host/headless_host.h"
#include "platform/keyring.h"
#include "support/service_fixture.h"
#include "sync/order_sync.h"

namespace zv::testsupport {

class ServiceFixture : public testing::ServiceTest {
protected:
    void SetUp() override {
        start_services(std::chrono::seconds(10));
        ctx_.sync = std::make_shared<WakeSignal>();
        sign_in();
    }

    SyncDeps deps(SyncOptions options = {}) { return SyncDeps{app_, ctx_.api, ctx_.db, ctx_.settings, options}; }

    // Adds an order of licence 101 (or `licence`) created (and last changed)
    // `age_secs` ago.
    fake::Order& add_order(const std::string& id, std::int64_t age_secs, const std::string& licence = "101") {
        return put_order(id, age_secs, age_secs, licence);
    }
    template <class F>
    void change_order(const std::string& id, F change) {
        std::lock_guard lk(service_.state().m);
        fake::Order* o = service_.state().find_order(id);
        ASSERT_NE(o, nullptr);
        change(*o);
        o->modified_unix = fake::now_unix();
    }

    std::size_t list_requests() {
        std::size_t n = 0;
        for (const auto& r : service_.requests())
            if (r.path.rfind("orders/list/", 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> list_paths() {
        std::vector<std::string> out;
        for (const auto& r : service_.requests())
            if (r.path.rfind("orders/list/", 0) == 0) out.push_back(r.path);
        return out;
    }
};

}  // namespace zv::testsupport
