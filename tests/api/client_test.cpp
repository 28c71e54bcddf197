// The API client against the stand-in service on loopback: headers, session
// upkeep, renewal under concurrency, logout during a renewal, and every
// failure the service can produce ending in its error, never in a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <thread>

#include "api_test_support.h"

namespace zv {
namespace {

using testing_api::ApiFixture;
using namespace std::chrono_literals;

class ApiClientTest : public ApiFixture {
protected:
    // Bounded wait for a condition.
    template <class F>
    bool eventually(F f, std::chrono::milliseconds limit = 5s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return f();
    }
};

TEST_F(ApiClientTest, SessionRequestsCarryTheHeadersInOrderPublicOnesNoBearer) {
    sign_in();
    client_->set_language("pl");
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto statuses = client_->send_public("GET", api_path::kOrderStatuses);
    ASSERT_TRUE(statuses.ok());
    auto reqs = service_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].authorization, "Bearer " + *client_->current_jwt());
    EXPECT_EQ(reqs[0].app_version, "3.1.1");
    EXPECT_EQ(reqs[0].accept_language, "pl");
    EXPECT_EQ(reqs[1].path, "order_statuses");
    EXPECT_EQ(reqs[1].authorization, "");
    EXPECT_EQ(reqs[1].app_version, "3.1.1");
}

TEST_F(ApiClientTest, JsonBodyIsSentAsJson) {
    sign_in();
    auto r = client_->send_authed("POST", api_path::kOrderStatus, Json{{"vantor_order_id", "24001"}, {"status", "done"}});
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto reqs = service_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].content_type, "application/json");
    EXPECT_EQ(reqs[0].body, R"({"vantor_order_id":"24001","status":"done"})");
}

TEST_F(ApiClientTest, WithoutSessionNothingIsSent) {
    auto plain = client_->send_request("GET", api_path::kLicenses);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().kind(), AppError::Kind::AuthExpired);
    auto authed = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_FALSE(authed.ok());
    EXPECT_EQ(authed.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(app_->count("auth-expired"), 0);
}

TEST_F(ApiClientTest, PlainRequestHandsBack401And302Unjudged) {
    sign_in();
    service_.add_fault({.path = "licenses", .fault = fake::Fault::Unauthorized});
    auto r = client_->send_request("GET", api_path::kLicenses);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 0u);

    // The API client follows no redirect.
    auto c = make_client({.base_url = service_.origin()});
    auto pair = client_->tokens().get();
    c->save_session(pair->jwt, pair->refresh_token);
    auto redirect = c->send_request("GET", "test/redirect/0/10");
    ASSERT_TRUE(redirect.ok()) << redirect.error().message();
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->header("location"), "/test/bytes/10");
}

TEST_F(ApiClientTest, RenewsOnlyWhenUnder120SecondsLeft) {
    struct Case {
        int lifetime;
        std::size_t renewals;
    };
    for (const Case c : {Case{130, 0}, Case{119, 1}, Case{-10, 1}}) {
        sign_in(c.lifetime);
        set_lifetime(600);
        auto r = client_->send_authed("GET", api_path::kLicenses);
        // An expired token is renewed first, so the request itself succeeds.
        ASSERT_TRUE(r.ok()) << c.lifetime << ": " << r.error().message();
        EXPECT_EQ(service_.count("POST", "auth/refresh_token"), c.renewals) << c.lifetime;
        EXPECT_EQ(service_.count("GET", "licenses"), 1u);
    }
}

TEST_F(ApiClientTest, UnreadableTokenIsRenewedBeforeEveryRequest) {
    sign_in();
    // A session whose access token has no readable expiry.
    auto pair = client_->tokens().get();
    client_->save_session("opaque-token", pair->refresh_token);
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 1u);
    auto reqs = service_.requests();
    EXPECT_EQ(reqs[0].authorization, "Bearer opaque-token");
    EXPECT_EQ(reqs[1].authorization, "Bearer " + *client_->current_jwt());
}

TEST_F(ApiClientTest, ManyCallersNeedingRenewalCauseExactlyOneRenewal) {
    sign_in(60);
    set_lifetime(600);
    // Hold the renewal long enough that every caller piles up behind it.
    service_.add_fault({.path = "auth/refresh_token", .fault = fake::Fault::Delay, .stall = 300ms});
    constexpr int kCallers = 8;
    std::barrier start(kCallers);
    std::vector<std::future<Result<Json>>> results;
    for (int i = 0; i < kCallers; ++i) {
        results.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return client_->send_authed("GET", api_path::kLicenses);
        }));
    }
    for (auto& f : results) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        auto r = f.get();
        EXPECT_TRUE(r.ok()) << r.error().message();
    }
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 1u);
    const std::string fresh = "Bearer " + *client_->current_jwt();
    int licence_requests = 0;
    for (const auto& r : service_.requests()) {
        if (r.path != "licenses") continue;
        ++licence_requests;
        EXPECT_EQ(r.authorization, fresh);
    }
    EXPECT_EQ(licence_requests, kCallers);
    EXPECT_EQ(token_pair_from_stored(*store_->peek()), client_->tokens().get());
}

TEST_F(ApiClientTest, LogoutDuringRenewalLeavesNoSessionAnywhere) {
    sign_in(60);
    set_lifetime(600);
    // The service holds the renewal's answer until the test lets it go (or
    // 5 s pass, so a logout that waits for the answer shows as slow, not hung).
    std::promise<void> let_go;
    std::shared_future<void> gate = let_go.get_future().share();
    service_.add_fault(
        {.path = "auth/refresh_token", .fault = fake::Fault::Delay, .hold = [gate] { (void)gate.wait_for(5s); }});
    auto issued = [&] {
        std::lock_guard lk(service_.state().m);
        return service_.state().token_serial;
    };
    const auto issued_before = issued();
    auto caller = std::async(std::launch::async, [&] { return client_->send_authed("GET", api_path::kLicenses); });
    ASSERT_TRUE(eventually([&] { return service_.count("POST", "auth/refresh_token") == 1; }));

    const auto t0 = std::chrono::steady_clock::now();
    client_->clear_session();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "logout waited for the renewal's answer";
    ASSERT_EQ(caller.wait_for(10s), std::future_status::ready);
    auto r = caller.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::AuthExpired);

    // The service now makes its delayed answer (a fresh pair); nothing may come back.
    let_go.set_value();
    ASSERT_TRUE(eventually([&] { return issued() > issued_before; }, 15s));
    EXPECT_FALSE(client_->has_session());
    EXPECT_FALSE(store_->peek().has_value());
    EXPECT_EQ(service_.count("GET", "licenses"), 0u);
}

TEST_F(ApiClientTest, RenewalWaitingBehindALogoutSendsNothing) {
    sign_in(60);
    set_lifetime(600);
    auto& lock = client_->refresh_lock();
    // Waits until `n` holders and waiters stand in line for the lock.
    auto wait_in_line = [&](std::uint64_t n) {
        for (int i = 0; i < 5000 && lock.in_line() < n; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(lock.in_line(), n);
    };
    lock.lock();  // a renewal of someone else is running
    auto renewal = std::async(std::launch::async, [&] { return client_->refresh_tokens(); });
    wait_in_line(2);
    auto logout = std::async(std::launch::async, [&] { client_->clear_session(); });
    wait_in_line(3);
    lock.unlock();
    ASSERT_EQ(renewal.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(logout.wait_for(10s), std::future_status::ready);
    auto r = renewal.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 0u);
    EXPECT_FALSE(client_->has_session());
    EXPECT_FALSE(store_->peek().has_value());
    // A renewal asked for after the logout sends nothing either.
    auto late = client_->refresh_tokens();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 0u);
}

TEST_F(ApiClientTest, Unauthorized401StormEndsTheSessionOnce) {
    sign_in();
    service_.add_fault({.path = "licenses", .fault = fake::Fault::Unauthorized, .times = -1});
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_EQ(service_.count("GET", "licenses"), 2u);
    EXPECT_EQ(service_.count("POST", "auth/refresh_token"), 1u);
    EXPECT_FALSE(client_->has_session());
    EXPECT_FALSE(store_->peek().has_value());
    ASSERT_EQ(app_->count("auth-expired"), 1);
    EXPECT_EQ(app_->events()[0].second, Json::object());

    // Further calls fail at once without sending or another event.
    auto again = client_->send_authed("GET", api_path::kLicenses);
    EXPECT_EQ(again.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_EQ(service_.count("GET", "licenses"), 2u);
    EXPECT_EQ(app_->count("auth-expired"), 1);
}

TEST_F(ApiClientTest, RefusalBeforeTheHandleIsSetClearsWithoutAnEventAndTheHandleIsSetOnce) {
    // Start-up sets the handle right after loading the session; a refusal
    // before that ends the session without anyone to tell.
    client_ = make_client();
    sign_in();
    service_.add_fault({.path = "licenses", .fault = fake::Fault::Unauthorized, .times = -1});
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_FALSE(client_->has_session());
    EXPECT_FALSE(store_->peek().has_value());
    EXPECT_EQ(app_->count("auth-expired"), 0);

    // The first handle stays; a later one is ignored.
    auto later = std::make_shared<testing_api::RecordingApp>();
    client_->set_app(app_);
    client_->set_app(later);
    sign_in();
    auto again = client_->send_authed("GET", api_path::kLicenses);
    EXPECT_EQ(again.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_EQ(app_->count("auth-expired"), 1);
    EXPECT_EQ(later->count("auth-expired"), 0);
}

TEST_F(ApiClientTest, OneUnauthorizedThenRenewedResendSucceeds) {
    sign_in();
    service_.add_fault({.path = "licenses", .fault = fake::Fault::Unauthorized, .times = 1});
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(service_.count("GET", "licenses"), 2u);
    EXPECT_TRUE(client_->has_session());
    EXPECT_EQ(app_->count("auth-expired"), 0);
}

TEST_F(ApiClientTest, RefusalClearsOnlyTheTokenTheRequestCarried) {
    sign_in();
    const std::string old_jwt = *client_->current_jwt();
    // Another caller renewed meanwhile: the late refusal of the old token
    // must not end the new session.
    ASSERT_TRUE(client_->refresh_tokens().ok());
    ASSERT_NE(*client_->current_jwt(), old_jwt);
    auto e = client_->session_refused(old_jwt);
    EXPECT_EQ(e.kind(), AppError::Kind::AuthExpired);
    EXPECT_TRUE(client_->has_session());
    EXPECT_TRUE(store_->peek().has_value());
    EXPECT_EQ(app_->count("auth-expired"), 0);
    // The refusal of the current token does end it.
    (void)client_->session_refused(*client_->current_jwt());
    EXPECT_FALSE(client_->has_session());
    EXPECT_EQ(app_->count("auth-expired"), 1);
}

TEST_F(ApiClientTest, RenewalOutcomes) {
    struct Case {
        const char* name;
        fake::FaultRule fault;
        AppError::Kind kind;
        std::string message;
        bool session_kept;
    };
    const Case cases[] = {
        {"400", {.path = "auth/refresh_token", .fault = fake::Fault::HttpStatus, .http_status = 400, .body = "{}"},
         AppError::Kind::AuthExpired, "Sesja wygasła. Zaloguj się ponownie.", false},
        {"401", {.path = "auth/refresh_token", .fault = fake::Fault::Unauthorized}, AppError::Kind::AuthExpired,
         "Sesja wygasła. Zaloguj się ponownie.", false},
        {"500 html", {.path = "auth/refresh_token", .fault = fake::Fault::HttpStatus, .http_status = 500,
                      .body = "<html>oops</html>"},
         AppError::Kind::Api, "Nieprawidłowa odpowiedź serwera (HTTP 500).", true},
        {"509", {.path = "auth/refresh_token", .fault = fake::Fault::Throttled, .retry_after = "30"},
         AppError::Kind::Throttled, "Limit prób pobierania tego pliku został przekroczony.", true},
        {"no data", {.path = "auth/refresh_token", .fault = fake::Fault::HttpStatus, .http_status = 200,
                     .body = R"({"status":true})"},
         AppError::Kind::Api, "Nieprawidłowa odpowiedź auth/refresh_token.", true},
    };
    for (const auto& c : cases) {
        sign_in(60);
        const auto before = client_->tokens().get();
        const auto stored_before = store_->peek();
        const int events_before = app_->count("auth-expired");
        service_.add_fault(c.fault);
        auto r = client_->send_authed("GET", api_path::kLicenses);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        EXPECT_EQ(service_.count("GET", "licenses"), 0u) << c.name << ": the request must not be sent";
        if (c.session_kept) {
            EXPECT_EQ(client_->tokens().get(), before) << c.name;
            EXPECT_EQ(store_->peek(), stored_before) << c.name;
            EXPECT_EQ(app_->count("auth-expired"), events_before) << c.name;
        } else {
            EXPECT_FALSE(client_->has_session()) << c.name;
            EXPECT_FALSE(store_->peek()) << c.name;
            EXPECT_EQ(app_->count("auth-expired"), events_before + 1) << c.name;
        }
        service_.clear_faults();
    }
}

TEST_F(ApiClientTest, ServiceFailuresEndInTheirErrorNeverAHang) {
    struct Case {
        const char* name;
        fake::FaultRule fault;
        AppError::Kind kind;
        std::string message;  // empty: not compared
        std::uint64_t retry_after = 0;
    };
    const Case cases[] = {
        {"509 with Retry-After", {.fault = fake::Fault::Throttled, .retry_after = "45"}, AppError::Kind::Throttled, "",
         45},
        {"509 without Retry-After", {.fault = fake::Fault::ThrottledNoRetryAfter}, AppError::Kind::Throttled, "", 3600},
        {"status false 400", {.fault = fake::Fault::StatusFalse, .http_status = 400, .error_text = "Brak dostępu"},
         AppError::Kind::Api, "Brak dostępu"},
        {"broken json", {.fault = fake::Fault::BrokenJson}, AppError::Kind::Api,
         "Nieprawidłowa odpowiedź serwera (HTTP 200)."},
        {"stall", {.fault = fake::Fault::Stall, .stall = 20s}, AppError::Kind::Http, ""},
        {"dropped connection", {.fault = fake::Fault::Drop}, AppError::Kind::Http, ""},
        // Never read whole into memory, however much the service sends.
        {"an answer past 32 MiB",
         {.fault = fake::Fault::HttpStatus, .http_status = 200, .body = std::string((32u << 20) + 1, ' ')},
         AppError::Kind::Api, "Odpowiedź serwera jest zbyt duża (ponad 32 MiB)."},
    };
    for (const auto& c : cases) {
        sign_in();
        auto rule = c.fault;
        rule.path = "licenses";
        service_.add_fault(rule);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = client_->send_authed("GET", api_path::kLicenses);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << c.name;
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().debug_fmt();
        if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message) << c.name;
        if (c.kind == AppError::Kind::Throttled) EXPECT_EQ(r.error().retry_after_secs(), c.retry_after) << c.name;
        if (c.kind == AppError::Kind::Http) EXPECT_EQ(r.error().message().rfind("Błąd połączenia: ", 0), 0u) << c.name;
        EXPECT_TRUE(client_->has_session()) << c.name;
        service_.clear_faults();
    }
    // A 2xx "status" false is passed on for the caller to judge.
    service_.add_fault({.path = "licenses", .fault = fake::Fault::StatusFalse});
    auto passed = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_TRUE(passed.ok());
    EXPECT_TRUE(envelope_status_false(*passed));
}

TEST_F(ApiClientTest, UnreachableServiceIsHttpError) {
    service_.stop();
    auto r = client_->send_public("GET", api_path::kOrderStatuses);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
}

TEST_F(ApiClientTest, HeaderWithControlCharactersIsNeverSent) {
    sign_in();
    client_->set_language("pl\r\nX-Injected: 1");
    auto r = client_->send_authed("GET", api_path::kLicenses);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
    EXPECT_TRUE(service_.requests().empty());
    client_->set_language("en");
    EXPECT_TRUE(client_->send_authed("GET", api_path::kLicenses).ok());
}

TEST_F(ApiClientTest, PlainHttpOnlyForLoopbackAndCredentialsNeverLogged) {
    auto remote = make_client({.base_url = "http://lab:Sekret-99@orders.example.com/api/downloader2"});
    auto r = remote->send_public("GET", api_path::kOrderStatuses);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
    EXPECT_EQ(log_.count_containing("Sekret-99"), 0);
    EXPECT_EQ(log_.count_containing("ZV_API_BASE"), 1);
    EXPECT_EQ(api_base_url_for_log("https://lab:Sekret-99@h/api"), "https://***@h/api");

    auto local = make_client({.base_url = "http://localhost:" + std::to_string(service_.port()) + "/api/downloader2"});
    EXPECT_TRUE(local->send_public("GET", api_path::kOrderStatuses).ok());
}

TEST_F(ApiClientTest, FileClientFollowsUpToTenRedirectsAndStreams) {
    auto fetch = [&](const std::string& path, std::string& body) {
        http::StreamSink sink;
        long seen_status = 0;
        sink.on_head = [&](const http::Response& head) {
            seen_status = head.status;
            return true;
        };
        sink.on_data = [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        };
        auto r = client_->download_file(service_.origin() + path, sink);
        if (r.ok()) EXPECT_EQ(seen_status, r->status);
        return r;
    };
    std::string body;
    auto ten = fetch("/test/redirect/9/100000", body);  // 10 redirects
    ASSERT_TRUE(ten.ok()) << ten.error().message();
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(body.size(), 100000u);
    EXPECT_EQ(body.substr(0, 3), "abc");
    EXPECT_TRUE(service_.requests().back().authorization.empty());
    EXPECT_TRUE(service_.requests().back().app_version.empty());

    body.clear();
    auto eleven = fetch("/test/redirect/10/10", body);
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().kind(), AppError::Kind::Http);
}

TEST_F(ApiClientTest, FileClientHandsEveryFinalStatusToTheSinkEvenWithoutABody) {
    // With no body no chunk ever comes, yet the sink is told the answer's
    // status before the exchange returns: the archive transfer judges every
    // answer, and makes its part file, in that one place.
    service_.add_fault({.path = "/test/bytes/7", .fault = fake::Fault::HttpStatus, .http_status = 503, .body = ""});
    for (const auto& [path, status] : {std::pair<std::string, long>{"/test/bytes/0", 200}, {"/test/bytes/7", 503}}) {
        SCOPED_TRACE(path);
        std::vector<long> heads;
        std::string body;
        http::StreamSink sink{[&](const http::Response& head) {
                                  heads.push_back(head.status);
                                  return true;
                              },
                              [&](std::string_view chunk) {
                                  body.append(chunk);
                                  return true;
                              }};
        auto r = client_->download_file(service_.origin() + path, sink);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(heads, std::vector<long>{status});
        EXPECT_EQ(body, "");
    }
}

TEST_F(ApiClientTest, FileTransfersStopOnStallStopTokenOrSink) {
    // A stalled body becomes a connection error by the low-speed limit.
    service_.add_fault({.path = "/test/bytes/5000", .fault = fake::Fault::StallBody, .stall = 20s});
    http::StreamSink keep{nullptr, [](std::string_view) { return true; }};
    auto t0 = std::chrono::steady_clock::now();
    auto stalled = client_->download_file(service_.origin() + "/test/bytes/5000", keep);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().kind(), AppError::Kind::Http);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    // A stop request aborts a transfer that is waiting for data.
    service_.add_fault({.path = "/test/bytes/6000", .fault = fake::Fault::StallBody, .stall = 20s});
    std::stop_source stop;
    auto aborted = std::async(std::launch::async, [&] {
        return client_->download_file(service_.origin() + "/test/bytes/6000", keep, stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return service_.count("GET", "/test/bytes/6000") == 1; }, 10s));
    t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(aborted.wait_for(5s), std::future_status::ready);
    auto a = aborted.get();
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text(), "transfer aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

    // The sink can refuse.
    http::StreamSink refuse{nullptr, [](std::string_view) { return false; }};
    auto refused = client_->download_file(service_.origin() + "/test/bytes/100", refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "transfer aborted");
}

TEST_F(ApiClientTest, ParallelCallersShareOneClient) {
    sign_in();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client_->send_authed("GET", api_path::kLicenses).ok());
    // The connection cache is shared between calls and threads; parallel use
    // must not disturb it.
    std::vector<std::future<bool>> f;
    for (int i = 0; i < 16; ++i)
        f.push_back(std::async(std::launch::async, [&] { return client_->send_authed("GET", api_path::kLicenses).ok(); }));
    for (auto& x : f) EXPECT_TRUE(x.get());
}

}  // namespace
}  // namespace zv
