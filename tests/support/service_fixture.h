// The core's services against the stand-in order service on 127.0.0.1: a
// real database file and settings in a fresh folder, a recording application
// handle and an ApiClient with an in-memory credential store, assembled into
// an AppCtx without the loops of start-up, so each test runs the piece it
// looks at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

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

namespace zv::testing {

// The service with its users, licences and status choices but no sample
// orders (it keeps the 3 orders of the other account).
inline fake::FakeService::Options service_without_sample_orders() {
    fake::FakeService::Options o;
    o.sample_orders = 0;
    return o;
}

class ServiceTest : public ::testing::Test {
protected:
    // Starts the service and assembles the context; the client gives each
    // request at most `request_timeout`.
    void start_services(std::chrono::milliseconds request_timeout) {
        service_.start();
        app_ = std::make_shared<HeadlessApp>(dir_.path());
        auto db = open_database(dir_.path() / "zv-downloader.db");
        ASSERT_TRUE(db.ok()) << db.error().message();
        ctx_.db = db.value();
        auto settings = load_settings(dir_.path());
        ASSERT_TRUE(settings.ok()) << settings.error().message();
        ctx_.settings = settings.value();
        ctx_.api = make_client(request_timeout);
    }

    void TearDown() override {
        if (app_) app_->shutdown();
    }

    std::shared_ptr<ApiClient> make_client(std::chrono::milliseconds request_timeout) {
        ApiClientOptions options;
        options.base_url = service_.api_base();
        options.credentials = keyring_;
        options.request_timeout = request_timeout;
        auto client = ApiClient::create(options);
        client->set_app(app_);
        return client;
    }

    // Signs the client in as the service's user "demo".
    void sign_in() {
        auto [jwt, refresh] = service_.issue_tokens(1);
        ctx_.api->save_session(jwt, refresh);
    }

    // Puts an order of the user "demo" on the service, created and last
    // modified the given number of seconds ago.
    fake::Order& put_order(const std::string& id, std::int64_t created_age_secs, std::int64_t modified_age_secs,
                           const std::string& licence) {
        std::lock_guard lk(service_.state().m);
        fake::Order o;
        o.id = id;
        o.name = "Zamówienie " + id;
        o.created_unix = fake::now_unix() - created_age_secs;
        o.modified_unix = fake::now_unix() - modified_age_secs;
        o.size = 1000;
        o.license_id = licence;
        o.license_name = licence == "101" ? "Fotolab Centrum" : "Fotolab Północ";
        service_.state().orders.push_back(o);
        return service_.state().orders.back();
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

    fake::FakeService service_{service_without_sample_orders()};
    ScratchDir dir_;
    std::shared_ptr<HeadlessApp> app_;
    std::shared_ptr<platform::MemoryCredentialStore> keyring_ = std::make_shared<platform::MemoryCredentialStore>();
    AppCtx ctx_;
};

}  // namespace zv::testing
