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

inline fake::FakeService::Options service_without_sample_orders() {
    fake::FakeService::Options o;
    o.sample_orders = 0;
    return o;
}

class PrintFixture : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        app_ = std::make_shared<HeadlessApp>(dir_.path());
        auto db = open_database(dir_.path() / "zv-downloader.db");
        ASSERT_TRUE(db.ok()) << db.error().message();
        ctx_.db = db.value();
        auto settings = load_settings(dir_.path());
        ASSERT_TRUE(settings.ok()) << settings.error().message();
        ctx_.settings = settings.value();
        ctx_.api = make_client(std::chrono::seconds(20));
        sign_in();
    }

    void TearDown() override { app_->shutdown(); }

    std::shared_ptr<ApiClient> make_client(std::chrono::milliseconds request_timeout) {
        ApiClientOptions options;
        options.base_url = service_.api_base();
        options.credentials = keyring_;
        options.request_timeout = request_timeout;
        auto client = ApiClient::create(options);
        client->set_app(app_);
        return client;
    }

    void sign_in() {
        auto [jwt, refresh] = service_.issue_tokens(1);
        ctx_.api->save_session(jwt, refresh);
    }

    // An order of the user "demo" on the service, created `age_secs` ago.
    void add_order(const std::string& id, std::int64_t age_secs = 3600, const std::string& licence = "101") {
        std::lock_guard lk(service_.state().m);
        fake::Order o;
        o.id = id;
        o.name = "Zamówienie " + id;
        o.created_unix = fake::now_unix() - age_secs;
        o.modified_unix = fake::now_unix();
        o.size = 1000;
        o.license_id = licence;
        o.license_name = licence == "101" ? "Fotolab Centrum" : "Fotolab Północ";
        service_.state().orders.push_back(o);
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

    void exec(const std::string& sql) {
        auto st = ctx_.db.with_lock([&](sqlite3* c) { return db::exec(c, sql); });
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    // The first column of the first row as text ("<none>" without a row, "NULL" for NULL).
    std::string query(const std::string& sql) {
        auto r = ctx_.db.with_lock([&](sqlite3* c) -> Result<std::string> {
            ZV_TRY_ASSIGN(auto stmt, db::Statement::prepare(c, sql));
            ZV_TRY_ASSIGN(bool row, stmt.step());
            if (!row) return std::string("<none>");
            auto v = stmt.opt_text(0);
            if (!v) {
                auto n = stmt.opt_int64(0);
                return n ? std::to_string(*n) : std::string("NULL");
            }
            return *v;
        });
        return r.ok() ? r.value() : "<error: " + r.error().message() + ">";
    }

    std::size_t card_requests(const std::string& id) { return service_.count("GET", fake::card_request_path(id)); }

    std::vector<RecordedEvent> events(const std::string& name) {
        std::vector<RecordedEvent> out;
        for (auto& e : app_->events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    fake::FakeService service_{service_without_sample_orders()};
    TempDir dir_;
    std::shared_ptr<HeadlessApp> app_;
    std::shared_ptr<platform::MemoryCredentialStore> keyring_ = std::make_shared<platform::MemoryCredentialStore>();
    AppCtx ctx_;
    LogLines log_;
};

}  // namespace zv::test
