// "login", "restore_session" and "logout" through the command table against
// the stand-in service, with the credential store in memory.
#include <gtest/gtest.h>

#include "commands/auth.h"
#include "commands/orders.h"
#include "sync_test_support.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testsupport::ServiceFixture;

// The fixture supplies ctx_, deps(), call, query and exec. The wake-up check and the
// credential-store checks here let each test see what a command stored and whether it raised the
// sync.
class AuthCommands : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        register_auth_commands();
        register_order_commands();
        // Each test starts signed out, so a session comes only from its own login or restore.
        ctx_.api->clear_session();  // each test starts signed out
        service_.clear_requests();
    }
    CallResult login(const std::string& user, const std::string& password) {
        return call("login", Json{{"login", user}, {"password", password}});
    }
    // Signs in with the service's own password of that user.
    CallResult login(const std::string& user) { return login(user, password_of(user)); }
    std::string password_of(const std::string& user) {
        std::lock_guard lk(service_.state().m);
        for (const auto& u : service_.state().users)
            if (u.login == user) return u.password;
        return {};
    }
    std::size_t count(const char* method, const char* path) { return service_.count(method, path); }
    // Polls the sync's wake-up signal without waiting for it.
    bool sync_woken() { return ctx_.sync->wait_for(0ms); }
    // Nothing counts as stored only when neither the client in memory nor the credential store
    // holds a session.
    bool nothing_stored() { return !ctx_.api->has_session() && !keyring_->peek(); }
    void fault(const char* path, fake::Fault f, int status = 200, std::string body = {}) {
        fake::FaultRule rule;
        rule.path = path;
        rule.fault = f;
        rule.http_status = status;
        rule.body = std::move(body);
        service_.add_fault(rule);
    }
    // A client as a new start of the program builds it: same credential store.
    std::shared_ptr<ApiClient> restart_client() {
        // A fresh client that shares keyring_, so load_session finds whatever an earlier login or
        // test wrote there.
        ApiClientOptions options;
        options.base_url = service_.api_base();
        options.credentials = keyring_;
        auto api = ApiClient::create(options);
        api->set_app(app_);
        api->load_session();
        return api;
    }
};

TEST_F(AuthCommands, LoginStoresTheSessionAndWakesTheSync) {
    auto r = login("demo");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["userId"], 1);
    EXPECT_EQ(r.value["licenses"], Json::array({101, 102}));
    EXPECT_TRUE(r.value["expires"].is_string());
    EXPECT_TRUE(ctx_.api->has_session());
    ASSERT_TRUE(keyring_->peek());
    // The stored credential entry holds the same access token that the client now uses.
    EXPECT_NE(keyring_->peek()->find(*ctx_.api->current_jwt()), std::string::npos);
    // The licence list is stored as comma-joined text.
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'session_licenses'"), "101,102");
    EXPECT_TRUE(sync_woken());
    EXPECT_EQ(count("POST", "auth/verify"), 1u);
}

TEST_F(AuthCommands, RefusedLoginsStoreNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* password;
        const char* code;
        const char* message;
    } cases[] = {
        {"wrong password", [] {}, "zle", "api", "Nieprawidłowy login lub hasło."},
        {"empty password is sent as it is", [] {}, "", "api", "Nieprawidłowy login lub hasło."},
        {"answer without a token pair",
         [&] { fault("auth/login", fake::Fault::HttpStatus, 200, R"({"status":true,"data":{"refresh_token":"r"}})"); },
         nullptr, "api", "Nieprawidłowa odpowiedź auth/login."},
        {"refusal with a 2xx status",
         [&] { fault("auth/login", fake::Fault::StatusFalse); }, nullptr, "api", "Nieprawidłowa odpowiedź auth/login."},
        {"throttled", [&] { fault("auth/login", fake::Fault::Throttled); }, nullptr, "throttled",
         "Limit prób pobierania tego pliku został przekroczony."},
        {"broken answer", [&] { fault("auth/login", fake::Fault::BrokenJson); }, nullptr, "api",
         "Nieprawidłowa odpowiedź serwera (HTTP 200)."},
    };
    // Cases with a null password log in with the user's real password, so only the arranged fault
    // causes the refusal.
    for (const auto& c : cases) {
        c.arrange();
        auto r = c.password ? login("demo", c.password) : login("demo");
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.value["code"], c.code) << c.name;
        EXPECT_EQ(r.value["message"], c.message) << c.name;
        EXPECT_TRUE(nothing_stored()) << c.name;
        EXPECT_FALSE(sync_woken()) << c.name;
    }
    // A 401 to the login is a refusal, never a reason to renew.
    EXPECT_EQ(count("POST", "auth/refresh_token"), 0u);
    EXPECT_EQ(count("POST", "auth/verify"), 0u);
}

TEST_F(AuthCommands, LoginWithTheServiceDownIsAConnectionError) {
    service_.stop();
    auto r = login("demo");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "http");
    EXPECT_TRUE(nothing_stored());
}

// The pair from the login stays stored, but the command fails with the verify error and the sync
// is not raised.
TEST_F(AuthCommands, FailedVerificationKeepsTheNewPair) {
    fault("auth/verify", fake::Fault::HttpStatus, 500, R"({"status":false,"error":"Awaria"})");
    auto r = login("demo");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["message"], "Awaria");
    EXPECT_TRUE(ctx_.api->has_session());
    EXPECT_TRUE(keyring_->peek());
    EXPECT_FALSE(sync_woken());
}

TEST_F(AuthCommands, VerifyWithoutLicencesIsAValidSessionThatWipesNothing) {
    exec("INSERT INTO sync_state(key, value) VALUES('session_licenses', '101')");
    exec("INSERT INTO orders(id,name,created_at,status,raw_json,last_seen_at) "
         "VALUES('o1','n','2026-12-01 10:00:00','new','{}','2026-12-01 10:00:00')");
    fault("auth/verify", fake::Fault::HttpStatus, 200, R"({"status":true,"data":{"userId":5}})");
    auto r = login("demo");
    ASSERT_TRUE(r.ok) << r.value.dump();
    // The verify answer here carries only userId, and the command still reports null for it, an
    // empty licence list and no expiry.
    EXPECT_EQ(r.value.dump(), R"({"userId":null,"licenses":[],"expires":null})");
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "1");
    // An empty licence list does not count as another account: the stored licences become empty
    // text, and the order stays.
    EXPECT_EQ(query("SELECT value FROM sync_state WHERE key = 'session_licenses'"), "");
}

TEST_F(AuthCommands, AnotherAccountWipesTheLocalOrders) {
    ASSERT_TRUE(login("demo").ok);
    add_order("W1", 3600);
    ASSERT_TRUE(sync_once(deps()).ok());
    Json patch = Json::object();
    patch["selectedLicenses"] = Json::array({"101"});
    ASSERT_TRUE(apply_settings_patch(ctx_.settings, patch).ok());
    EXPECT_TRUE(call("logout").ok);
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "1");  // a logout keeps local data

    auto other = login("inny");
    ASSERT_TRUE(other.ok) << other.value.dump();
    EXPECT_EQ(other.value["licenses"], Json::array({201}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM order_files"), "0");
    // Only the new licences are left in sync_state. With the initial-sync mark and the cursor
    // gone, the next pass is a full listing again.
    EXPECT_EQ(query("SELECT group_concat(key || '=' || value) FROM sync_state"), "session_licenses=201");
    // The chosen licences of the old account are cleared along with its orders.
    EXPECT_TRUE(settings_snapshot(ctx_.settings).selected_licenses.empty());
}

// A sync pass that lists while another account signs in: what it listed
// belongs to the previous account (or was asked for with its cursor), so it
// must not land in the new account's emptied database.
TEST_F(AuthCommands, ASyncPassOverlappingAnotherAccountsLoginKeepsNothing) {
    ASSERT_TRUE(login("demo").ok);
    add_order("W1", 3600);
    ASSERT_TRUE(sync_once(deps()).ok());  // the full listing of demo
    add_order("W2", 60);

    // The hold signals that the listing has reached the service, then blocks on the shared gate
    // until the second login has finished.
    std::promise<void> listing_held, let_go;
    auto held = listing_held.get_future();
    std::shared_future<void> gate = let_go.get_future().share();
    fake::FaultRule rule;
    rule.path = "orders/list/*";
    rule.fault = fake::Fault::Delay;
    rule.hold = [&listing_held, gate] {
        listing_held.set_value();
        gate.wait();
    };
    service_.add_fault(rule);
    app_->clear_events();
    auto pass = std::async(std::launch::async, [&] { return sync_once(deps()); });
    // Waiting at most 20 s makes a pass that never lists fail the test instead of hanging it.
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);

    auto other = login("inny");  // disjoint licences: the local orders are wiped
    // The gate opens only after the login returns, so the wipe is done before the held listing
    // answers.
    let_go.set_value();
    ASSERT_TRUE(other.ok) << other.value.dump();
    const Status st = pass.get();
    // Per sync_once, a pass that overlaps an account change still succeeds.
    EXPECT_TRUE(st.ok()) << st.error().message();

    EXPECT_EQ(query("SELECT COUNT(*) FROM orders"), "0");
    EXPECT_EQ(query("SELECT group_concat(key || '=' || value) FROM sync_state"), "session_licenses=201");
    // A discarded pass sends no orders-updated event.
    EXPECT_TRUE(events("orders-updated").empty());
}

TEST_F(AuthCommands, RestoreWithNothingStoredSendsNothing) {
    auto r = call("restore_session");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_FALSE(sync_woken());
}

TEST_F(AuthCommands, RestoreAfterARestartNeedsNoPassword) {
    ASSERT_TRUE(login("demo").ok);
    // Polls the login's wake-up here, before the restore, so the final check concerns the restore.
    sync_woken();
    // Managing a new AppCtx makes the commands use the restarted client.
    ctx_.api = restart_client();
    app_->manage(std::make_shared<AppCtx>(ctx_));
    service_.clear_requests();
    auto r = call("restore_session");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["licenses"], Json::array({101, 102}));
    EXPECT_EQ(count("POST", "auth/login"), 0u);
    EXPECT_EQ(count("POST", "auth/verify"), 1u);
    EXPECT_TRUE(sync_woken());
}

TEST_F(AuthCommands, RestoreOfARefusedSessionAnswersNullAndForgetsIt) {
    // An expired access token whose renewal the service refuses: the verify
    // request is never sent.
    keyring_->put(token_pair_to_stored({service_.make_jwt(1, fake::now_unix() - 60), "unknown-refresh"}));
    // The restarted client loads the planted pair: an access token that expired a minute ago and a
    // refresh token the service does not know.
    ctx_.api = restart_client();
    app_->manage(std::make_shared<AppCtx>(ctx_));
    ASSERT_TRUE(ctx_.api->has_session());
    auto r = call("restore_session");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(count("POST", "auth/refresh_token"), 1u);
    EXPECT_EQ(count("POST", "auth/verify"), 0u);
    EXPECT_TRUE(nothing_stored());
    // The expiry event is waited for up to a second rather than checked at once.
    EXPECT_TRUE(app_->wait_event("auth-expired", 1s));
    EXPECT_FALSE(sync_woken());
}

// A restore that cannot reach the service fails with code "http" but keeps the session in memory
// and in the store.
TEST_F(AuthCommands, RestoreWithTheServiceDownKeepsTheSession) {
    ASSERT_TRUE(login("demo").ok);
    sync_woken();
    service_.stop();
    auto r = call("restore_session");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "http");
    EXPECT_TRUE(ctx_.api->has_session());
    EXPECT_TRUE(keyring_->peek());
    EXPECT_FALSE(sync_woken());
}

TEST_F(AuthCommands, LogoutForgetsTheSessionAndSendsNothing) {
    ASSERT_TRUE(login("demo").ok);
    service_.clear_requests();
    // The second logout, with nothing stored, must also answer null and succeed.
    for (int i = 0; i < 2; ++i) {
        auto r = call("logout");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value, nullptr);
    }
    EXPECT_TRUE(nothing_stored());
    EXPECT_TRUE(service_.requests().empty());
    // A logout neither calls the service nor emits an event.
    EXPECT_TRUE(app_->events().empty());
    // A store that cannot delete does not keep the session in memory.
    ASSERT_TRUE(login("demo").ok);
    // With the store refusing deletes, the logout still succeeds and the client drops its session.
    keyring_->fail_removes(true);
    EXPECT_TRUE(call("logout").ok);
    EXPECT_FALSE(ctx_.api->has_session());
}

}  // namespace
}  // namespace zv
