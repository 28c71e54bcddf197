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
#include "support/scratch_dir.h"
#include "sync/order_sync.h"

namespace zv::testsupport {

inline fake::FakeService::Options service_without_orders() {
    fake::FakeService::Options o;
    o.sample_orders = 0;  // users, licences and statuses only (and 3 orders of another account)
    return o;
}

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        app_ = std::make_shared<HeadlessApp>(dir_.path());
        auto db = open_database(dir_.path() / "zv-downloader.db");
        ASSERT_TRUE(db.ok()) << db.error().message();
        ctx_.db = db.value();
        auto settings = load_settings(dir_.path());
        ASSERT_TRUE(settings.ok());
        ctx_.settings = settings.value();
        ApiClientOptions options;
        options.base_url = service_.api_base();
        options.credentials = keyring_;
        options.request_timeout = std::chrono::seconds(10);
        ctx_.api = ApiClient::create(options);
        ctx_.api->set_app(app_);
        ctx_.sync = std::make_shared<WakeSignal>();
        sign_in();
    }

    void sign_in() {
        auto [jwt, refresh] = service_.issue_tokens(1);
        ctx_.api->save_session(jwt, refresh);
    }

    SyncDeps deps(SyncOptions options = {}) { return SyncDeps{app_, ctx_.api, ctx_.db, ctx_.settings, options}; }

    // Adds an order of licence 101 (or `licence`) created `age_secs` ago.
    fake::Order& add_order(const std::string& id, std::int64_t age_secs, const std::string& licence = "101") {
        std::lock_guard lk(service_.state().m);
        fake::Order o;
        o.id = id;
        o.name = "Zamówienie " + id;
        o.created_unix = fake::now_unix() - age_secs;
        o.modified_unix = o.created_unix;
        o.size = 1000;
        o.license_id = licence;
        o.license_name = licence == "101" ? "Fotolab Centrum" : "Fotolab Północ";
        service_.state().orders.push_back(o);
        return service_.state().orders.back();
    }
    template <class F>
    void change_order(const std::string& id, F change) {
        std::lock_guard lk(service_.state().m);
        fake::Order* o = service_.state().find_order(id);
        ASSERT_NE(o, nullptr);
        change(*o);
        o->modified_unix = fake::now_unix();
    }

    void exec(const std::string& sql) {
        auto st = ctx_.db.with_lock([&](sqlite3* c) { return db::exec(c, sql); });
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    // The first column of the first row as text ("<none>" without a row,
    // "NULL" for a null).
    std::string query(const std::string& sql) {
        auto r = ctx_.db.with_lock([&](sqlite3* c) -> Result<std::string> {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(c, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
                return AppError::other(sqlite3_errmsg(c));
            std::string out = "<none>";
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(stmt, 0);
                out = t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            sqlite3_finalize(stmt);
            return out;
        });
        return r.ok() ? r.value() : "<error: " + r.error().message() + ">";
    }

    // Calls a command through the command table as the page does, with this
    // fixture's state registered as the AppCtx.
    CallResult call(const std::string& name, Json args = Json::object()) {
        if (!app_->ctx()) app_->manage(std::make_shared<AppCtx>(ctx_));
        auto promise = std::make_shared<std::promise<CallResult>>();
        auto fut = promise->get_future();
        Responder r{[promise](Json v) { promise->set_value({true, std::move(v)}); },
                    [promise](Json v) { promise->set_value({false, std::move(v)}); }};
        if (!dispatch_command(app_, name, std::move(args), std::move(r))) return {false, Json("not registered")};
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, Json("no answer")};
        return fut.get();
    }

    std::vector<RecordedEvent> events(const std::string& name) {
        std::vector<RecordedEvent> out;
        for (auto& e : app_->events())
            if (e.name == name) out.push_back(e);
        return out;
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

    fake::FakeService service_{service_without_orders()};
    testing::ScratchDir dir_;
    std::shared_ptr<HeadlessApp> app_;
    std::shared_ptr<platform::MemoryCredentialStore> keyring_ = std::make_shared<platform::MemoryCredentialStore>();
    AppCtx ctx_;
};

}  // namespace zv::testsupport
