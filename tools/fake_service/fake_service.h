// A stand-in for the photo-order service, for tests (in-process on
// 127.0.0.1, a free port) and for trying the program by hand
// (`zv-fake-service`). It speaks the service's API under /api/downloader2:
// login, token renewal (short-lived JWT-shaped tokens with an "exp" claim,
// rotating refresh tokens), verify, the paged order list with deltas, status
// choices, licences and status changes. Faults can be scripted per path.
//
// Feature files add endpoints without touching this one: each registers a
// function that runs when a service is built, e.g.
//
//   static zv::fake::FeatureRegistration cards{"cards", [](zv::fake::FakeService& s) {
//       s.on("GET", R"(orders/summary/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) {
//           if (!s.require_user(req, res)) return;
//           ...
//       });
//   }};
//
// All shared data lives in State, behind State::m.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::fake {

using Json = nlohmann::ordered_json;

inline constexpr const char* kApiPrefix = "/api/downloader2";

struct Order {
    std::string id;
    std::string name;
    std::int64_t created_unix = 0;
    std::int64_t modified_unix = 0;  // last change on the service (status, download, deletion)
    std::optional<std::int64_t> deleted_unix;
    std::int64_t size = 0;
    std::optional<std::int64_t> total_photos;
    std::optional<std::string> md5;
    std::string status = "new";
    std::optional<std::string> downloaded_at;
    std::string license_id;
    std::string license_name;
    std::vector<std::int64_t> carts;  // empty: one archive for the whole order
    Json extra = Json::object();      // further members merged into the listing (tests)

    // The order as the listing sends it.
    Json to_json() const;
};

struct User {
    std::string login;
    std::string password;
    std::int64_t id = 0;
    std::vector<std::string> licenses;  // licence ids
};

struct License {
    std::string id;
    std::string name;
};

// "%Y-%m-%d %H:%M:%S" in UTC.
std::string time_text(std::int64_t unix_secs);
std::int64_t now_unix();

enum class Fault {
    Unauthorized,           // 401 {"status":false,"error":"Unauthorized"}
    Throttled,              // 509 with Retry-After: rule.retry_after
    ThrottledNoRetryAfter,  // 509 without Retry-After
    StatusFalse,            // rule.http_status (200 by default) {"status":false,"error":rule.error_text}
    BrokenJson,             // 200 with a body that is not JSON
    Stall,                  // answers nothing for rule.stall, then 200 {"status":true}
    StallBody,              // headers and a few bytes, then nothing for rule.stall
    Drop,                   // the connection is closed in the middle of the answer
    HttpStatus,             // rule.http_status with rule.body as it stands
    Delay,                  // waits rule.stall (or runs rule.hold), then answers normally
};

struct FaultRule {
    // Path under the API prefix ("auth/refresh_token"); a trailing "*" matches
    // any path starting with the rest; empty matches every path.
    std::string path;
    Fault fault = Fault::HttpStatus;
    int times = 1;  // how many requests it hits; negative: every request
    std::string retry_after = "120";
    std::chrono::milliseconds stall{30000};
    int http_status = 200;
    std::string body;
    std::string error_text = "Błąd testowy";
    // Delay: run instead of the wait, on the request's thread (a test's gate:
    // it returns when the test lets the answer go).
    std::function<void()> hold;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // under the API prefix, or the full path outside it
    std::string authorization;
    std::string app_version;
    std::string accept_language;
    std::string content_type;
    std::string body;  // filled for endpoints registered with FakeService::on
};

// Shared, lock-protected data of one service. Handlers take `m` while they
// read or change anything here.
struct State {
    std::mutex m;
    std::vector<Order> orders;
    std::vector<User> users;
    std::vector<License> licenses;
    Json statuses = Json::array();  // [{"key","value"}...]
    int token_lifetime_secs = 600;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> access_tokens;  // jwt -> (user, exp)
    std::map<std::string, std::int64_t> refresh_tokens;                          // token -> user
    std::uint64_t token_serial = 0;
    std::vector<FaultRule> faults;
    std::vector<RecordedRequest> requests;
    // Every token ever handed out and every password (tests check that none
    // reaches a log line).
    std::vector<std::string> secrets;

    Order* find_order(const std::string& id);
    const User* find_user(std::int64_t id) const;
    bool user_has_license(std::int64_t user, const std::string& license_id) const;
};

// Adds `count` sample orders spread over the last `days` days across the
// given licences; ids start at `first_id`.
void add_sample_orders(State& s, int count, std::int64_t first_id, const std::vector<License>& licenses, int days = 20);
// Two licences, the user "demo"/"demo1234" holding both (who also signs in
// as "demo@zelvora.test"), "lab@zelvora.test"/"lab12345" holding the same two,
// a second user "inny"/"inny1234" with another licence, the status choices,
// and `orders` sample orders, the newest `preparing` of them still without
// their archive (size 0, as the service lists an order it is still packing).
void seed_sample_data(State& s, int orders = 36, int preparing = 0);

class FakeService {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0;               // 0: a free port
        std::string cert_file;      // both set: HTTPS
        std::string key_file;
        bool sample_data = true;    // seed_sample_data at construction
        int sample_orders = 36;
        int preparing_orders = 0;   // the newest sample orders still without their archive
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Binds and starts serving on a thread; throws std::runtime_error when it
    // cannot bind.
    void start();
    void stop();

    int port() const { return port_; }
    bool https() const { return !options_.cert_file.empty(); }
    std::string origin() const;    // http(s)://host:port
    std::string api_base() const;  // origin + kApiPrefix

    State& state() { return state_; }
    httplib::Server& server() { return *server_; }

    // Registers a handler for a path pattern (regex) under the API prefix.
    void on(const std::string& method, const std::string& api_pattern, httplib::Server::Handler handler);

    // ---- helpers for handlers ------------------------------------------------
    static void answer(httplib::Response& res, int status, const Json& body);
    static void answer_ok(httplib::Response& res, const Json& data);
    // The user of a valid, unexpired bearer token; otherwise answers 401 and
    // gives nothing.
    std::optional<std::int64_t> require_user(const httplib::Request& req, httplib::Response& res);
    std::optional<std::int64_t> bearer_user(const httplib::Request& req);

    // ---- tokens ---------------------------------------------------------------
    std::string make_jwt(std::int64_t user, std::int64_t exp);
    // Issues a fresh pair for the user (under State::m held by the caller).
    std::pair<std::string, std::string> issue_tokens_locked(std::int64_t user);
    std::pair<std::string, std::string> issue_tokens(std::int64_t user);
    // Server-side revocation of every access token (the next use gets 401).
    void revoke_access_tokens();
    void revoke_refresh_tokens();

    // ---- scripted faults ----------------------------------------------------
    void add_fault(FaultRule rule);
    void clear_faults();

    // ---- what was asked -----------------------------------------------------
    std::vector<RecordedRequest> requests();
    std::size_t count(const std::string& method, const std::string& path);
    void clear_requests();

    // True once stop() began; long handlers poll it.
    bool stopping() const { return stopping_.load(); }
    // Sleeps up to `d`, ending early when the service stops. False if stopped.
    bool pause(std::chrono::milliseconds d) const;

private:
    httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);

    Options options_;
    State state_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::uint64_t record_epoch_ = 1;  // under state_.m; bumped by clear_requests
};

// Every token and password any service of this process handed out or held
// (a test run checks its whole log against it).
std::vector<std::string> all_secrets();

using FeatureFn = std::function<void(FakeService&)>;

// Adds a feature's endpoints to every service built afterwards.
struct FeatureRegistration {
    FeatureRegistration(const char* name, FeatureFn fn);
};

}  // namespace zv::fake
