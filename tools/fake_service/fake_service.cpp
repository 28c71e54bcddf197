#include "fake_service/fake_service.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace zv::fake {

namespace {

// A function-local static, so FeatureRegistration objects in other files find the list built,
// whatever order static initialisation takes.
std::vector<std::pair<std::string, FeatureFn>>& features() {
    static std::vector<std::pair<std::string, FeatureFn>> list;
    return list;
}

// Process-wide and shared by every FakeService instance; all_secrets() returns a copy.
std::mutex g_secrets_m;
std::vector<std::string> g_secrets;

void remember_secret(const std::string& s) {
    std::lock_guard lk(g_secrets_m);
    g_secrets.push_back(s);
}

// The encoded length includes a terminating NUL, and strlen trims the string to the real encoded
// text.
std::string b64url(const std::string& raw) {
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Two hex characters per random byte, so 16 bytes give 32 characters; libsodium must already be
// initialised.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

bool all_digits(const std::string& s) {
    // Accepts at most 18 digits, so stoll cannot overflow. Leading zeros are refused, so "007"
    // stays a string while "0" and "24001" become numbers.
    if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Ids made of digits go out as JSON numbers, as the real service sends them.
Json id_json(const std::string& id) {
    if (all_digits(id)) return std::stoll(id);
    return id;
}

// The record of the request this server thread is handling, so the body
// (read only after routing began) can be added to it.
thread_local std::size_t tl_record_index = 0;
// Lets on() detect that clear_requests() ran between recording and handling; then the stored index
// no longer refers to this request.
thread_local std::uint64_t tl_record_epoch = 0;

bool path_matches(const std::string& pattern, const std::string& path) {
    if (pattern.empty()) return true;
    if (pattern.back() == '*') return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

}  // namespace

std::vector<std::string> all_secrets() {
    std::lock_guard lk(g_secrets_m);
    return g_secrets;
}

// Features run in registration order, for every FakeService constructed afterwards.
FeatureRegistration::FeatureRegistration(const char* name, FeatureFn fn) { features().emplace_back(name, std::move(fn)); }

// Formats in UTC; for example, 0 becomes "1970-01-01 00:00:00".
std::string time_text(std::int64_t unix_secs) {
    std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Missing optional fields become JSON null.
Json Order::to_json() const {
    Json j = Json::object();
    j["id"] = id_json(id);
    j["name"] = name;
    j["created_at"] = time_text(created_unix);
    j["deleted_at"] = deleted_unix ? Json(time_text(*deleted_unix)) : Json(nullptr);
    j["size"] = size;
    j["total_photos"] = total_photos ? Json(*total_photos) : Json(nullptr);
    j["md5"] = md5 ? Json(*md5) : Json(nullptr);
    j["status"] = status;
    j["downloaded_at"] = downloaded_at ? Json(*downloaded_at) : Json(nullptr);
    j["license_id"] = id_json(license_id);
    j["license_name"] = license_name;
    const std::string file = "zamowienie_" + id + ".zip";
    j["file_name"] = file;
    j["url"] = nullptr;
    Json names = Json::array(), urls = Json::array();
    // Without carts there is one name, "zamowienie_<id>.zip". With carts {1,2} there is one
    // archive per cart, such as "zamowienie_24006_koszyk_1.zip".
    if (carts.empty()) {
        names.push_back(file);
    } else {
        for (auto c : carts) names.push_back("zamowienie_" + id + "_koszyk_" + std::to_string(c) + ".zip");
    }
    j["file_names"] = names;
    j["urls"] = urls;
    j["carts"] = carts;
    // Extra keys are applied last, so they override any standard field of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    return j;
}

// Returns a pointer into the orders vector; adding orders can move the elements and leave the
// pointer dangling.
Order* State::find_order(const std::string& id) {
    for (auto& o : orders)
        if (o.id == id) return &o;
    return nullptr;
}

const User* State::find_user(std::int64_t id) const {
    for (const auto& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

// An unknown user has no licences.
bool State::user_has_license(std::int64_t user, const std::string& license_id) const {
    const User* u = find_user(user);
    if (!u) return false;
    for (const auto& l : u->licenses)
        if (l == license_id) return true;
    return false;
}

// Licences are assigned round-robin, so the list must not be empty. The name cycles through eight
// products, the size grows 7919 bytes per order from 1 MiB, and every sixth order gets two carts.
void add_sample_orders(State& s, int count, std::int64_t first_id, const std::vector<License>& licenses, int days) {
    static const char* kStatuses[] = {"new", "new", "in_progress", "done", "sent"};
    static const char* kNames[] = {"Odbitki 10x15", "Fotoksiążka", "Kalendarz", "Plakat 50x70", "Odbitki 13x18",
                                   "Kubek", "Album ślubny", "Zdjęcia do dokumentów"};
    const std::int64_t now = now_unix();
    const std::int64_t span = static_cast<std::int64_t>(days) * 86400;
    for (int i = 0; i < count; ++i) {
        Order o;
        o.id = std::to_string(first_id + i);
        const License& lic = licenses[static_cast<std::size_t>(i) % licenses.size()];
        o.name = std::string(kNames[i % 8]) + " #" + o.id;
        // Oldest first, the newest about an hour ago.
        o.created_unix = now - 3600 - span + (count > 1 ? span * i / (count - 1) : 0);
        o.modified_unix = o.created_unix;
        o.size = 1048576 + 7919 * static_cast<std::int64_t>(i);
        o.total_photos = 10 + i % 40;
        o.md5 = random_hex(16);
        o.status = kStatuses[i % 5];
        o.license_id = lic.id;
        o.license_name = lic.name;
        if (i % 6 == 5) o.carts = {1, 2};
        s.orders.push_back(std::move(o));
    }
}

void seed_sample_data(State& s, int orders, int preparing) {
    s.licenses = {{"101", "Fotolab Centrum"}, {"102", "Fotolab Północ"}, {"201", "Studio Inne"}};
    // "demo@zelvora.test" signs in to the same account as "demo"; "lab@zelvora.test"
    // holds the same licences under an account of its own. The login screen
    // takes only e-mail addresses.
    s.users = {{"demo", "demo1234", 1, {"101", "102"}},
               {"demo@zelvora.test", "demo1234", 1, {"101", "102"}},
               {"inny", "inny1234", 2, {"201"}},
               {"lab@zelvora.test", "lab12345", 3, {"101", "102"}}};
    s.statuses = Json::array({Json{{"key", "new"}, {"value", "Nowe"}},
                              Json{{"key", "in_progress"}, {"value", "W realizacji"}},
                              Json{{"key", "done"}, {"value", "Gotowe"}},
                              Json{{"key", "sent"}, {"value", "Wysłane"}}});
    // Main-account orders use ids from 24001 with licences 101 and 102 only.
    add_sample_orders(s, orders, 24001, {s.licenses[0], s.licenses[1]});
    if (orders > 0) {
        // One order the service has deleted, and a few of the other account.
        s.orders[orders / 2].deleted_unix = now_unix() - 7200;
        s.orders[orders / 2].modified_unix = now_unix() - 7200;
    }
    // Sample orders come oldest first; the newest are the ones a first page shows.
    for (int i = std::max(0, orders - preparing); i < orders; ++i) {
        s.orders[static_cast<std::size_t>(i)].size = 0;
        s.orders[static_cast<std::size_t>(i)].md5.reset();
    }
    // Three orders, 91001 to 91003, under licence 201 only, so accounts holding 101 and 102 cannot
    // see them.
    add_sample_orders(s, 3, 91001, {s.licenses[2]});
    for (const auto& u : s.users) {
        // Passwords join the secrets list next to issued tokens.
        s.secrets.push_back(u.password);
        remember_secret(u.password);
    }
}

// ---- the service ------------------------------------------------------------

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : options_(std::move(options)) {
    // Must come before seeding, which draws random MD5 values from libsodium.
    if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
    if (options_.sample_data) seed_sample_data(state_, options_.sample_orders, options_.preparing_orders);
    // A certificate file switches to HTTPS, and key_file must then name the matching key.
    if (!options_.cert_file.empty())
        server_ = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(), options_.key_file.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    if (!server_->is_valid()) throw std::runtime_error("fake service: cannot load the certificate or key");
    // Up to 32 requests are handled at once, so stalled handlers do not block the others.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_timeout(2);
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return pre_route(req, res);
    });
    // Runs last, so features registering routes through on() find the server and pre-routing
    // handler in place.
    for (auto& [name, fn] : features()) fn(*this);
}

FakeService::~FakeService() { stop(); }

// Port 0 lets the OS choose, and port_ reports the choice. Start then waits at most 5 s (500 × 10
// ms) for the listener but does not fail if it is still not running.
void FakeService::start() {
    if (started_) return;
    if (options_.port == 0)
        port_ = server_->bind_to_any_port(options_.host);
    else
        port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    if (port_ <= 0) throw std::runtime_error("fake service: cannot bind " + options_.host);
    started_ = true;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FakeService::stop() {
    if (!started_) return;
    // Set before stopping the server, so pause() loops in active handlers return early and the
    // join below does not wait out long stalls.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    started_ = false;
}

std::string FakeService::origin() const {
    return std::string(https() ? "https://" : "http://") + options_.host + ":" + std::to_string(port_);
}

std::string FakeService::api_base() const { return origin() + kApiPrefix; }

void FakeService::on(const std::string& method, const std::string& api_pattern, httplib::Server::Handler handler) {
    // Routes are relative to kApiPrefix, so "orders" becomes kApiPrefix + "/orders".
    const std::string pattern = std::string(kApiPrefix) + "/" + api_pattern;
    handler = [this, inner = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lk(state_.m);
            // Adds the body to the record pre_route made on this same thread, but only if no
            // clear_requests() has happened since.
            if (tl_record_epoch == record_epoch_ && tl_record_index < state_.requests.size())
                state_.requests[tl_record_index].body = req.body;
        }
        inner(req, res);
    };
    if (method == "GET") server_->Get(pattern, std::move(handler));
    else if (method == "POST") server_->Post(pattern, std::move(handler));
    else if (method == "PUT") server_->Put(pattern, std::move(handler));
    else if (method == "DELETE") server_->Delete(pattern, std::move(handler));
    else throw std::invalid_argument("fake service: method " + method);
}

// Sleeps in 20 ms steps, so it can overshoot by up to one step. It returns false if stop() began
// meanwhile.
bool FakeService::pause(std::chrono::milliseconds d) const {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping_;
}

void FakeService::answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Wraps the payload in the service envelope {"status":true,"data":...}.
void FakeService::answer_ok(httplib::Response& res, const Json& data) {
    Json body = Json::object();
    body["status"] = true;
    body["data"] = data;
    answer(res, 200, body);
}

std::optional<std::int64_t> FakeService::bearer_user(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // Anything without the exact "Bearer " prefix is treated as no user.
    if (auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string jwt = auth.substr(prefix.size());
    std::lock_guard lk(state_.m);
    auto it = state_.access_tokens.find(jwt);
    if (it == state_.access_tokens.end()) return std::nullopt;
    // A token is invalid from its expiry second onwards.
    if (it->second.second <= now_unix()) return std::nullopt;
    return it->second.first;
}

// On failure this has already written the 401 response, so the caller should just return.
std::optional<std::int64_t> FakeService::require_user(const httplib::Request& req, httplib::Response& res) {
    auto user = bearer_user(req);
    if (!user) answer(res, 401, Json{{"status", false}, {"error", "Unauthorized"}});
    return user;
}

std::string FakeService::make_jwt(std::int64_t user, std::int64_t exp) {
    Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    Json claims = Json::object();
    claims["sub"] = std::to_string(user);
    claims["exp"] = exp;
    claims["jti"] = random_hex(8);
    // The third part is random, not a signature over the first two; a token is valid only because
    // it is a key in access_tokens.
    return b64url(header.dump()) + "." + b64url(claims.dump()) + "." + b64url(random_hex(16));
}

// The caller must hold state_.m. The refresh token is "rt-<serial>-<24 hex>", and both tokens are
// recorded as secrets.
std::pair<std::string, std::string> FakeService::issue_tokens_locked(std::int64_t user) {
    const std::int64_t exp = now_unix() + state_.token_lifetime_secs;
    std::string jwt = make_jwt(user, exp);
    std::string refresh = "rt-" + std::to_string(++state_.token_serial) + "-" + random_hex(12);
    state_.access_tokens[jwt] = {user, exp};
    state_.secrets.push_back(jwt);
    state_.secrets.push_back(refresh);
    remember_secret(jwt);
    remember_secret(refresh);
    state_.refresh_tokens[refresh] = user;
    return {jwt, refresh};
}

std::pair<std::string, std::string> FakeService::issue_tokens(std::int64_t user) {
    std::lock_guard lk(state_.m);
    return issue_tokens_locked(user);
}

// After this, every bearer_user() lookup fails, so clients get 401 until they refresh.
void FakeService::revoke_access_tokens() {
    std::lock_guard lk(state_.m);
    state_.access_tokens.clear();
}

void FakeService::revoke_refresh_tokens() {
    std::lock_guard lk(state_.m);
    state_.refresh_tokens.clear();
}

void FakeService::add_fault(FaultRule rule) {
    std::lock_guard lk(state_.m);
    state_.faults.push_back(std::move(rule));
}

void FakeService::clear_faults() {
    std::lock_guard lk(state_.m);
    state_.faults.clear();
}

std::vector<RecordedRequest> FakeService::requests() {
    std::lock_guard lk(state_.m);
    return state_.requests;
}

// The pattern is matched against recorded paths, which already have the API prefix removed.
std::size_t FakeService::count(const std::string& method, const std::string& path) {
    std::lock_guard lk(state_.m);
    std::size_t n = 0;
    for (const auto& r : state_.requests)
        if (r.method == method && path_matches(path, r.path)) ++n;
    return n;
}

void FakeService::clear_requests() {
    std::lock_guard lk(state_.m);
    state_.requests.clear();
    // Bumping the epoch stops in-flight handlers from writing bodies into records that no longer
    // exist.
    ++record_epoch_;
}

httplib::Server::HandlerResponse FakeService::pre_route(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    const std::string prefix = std::string(kApiPrefix) + "/";
    // Strips kApiPrefix + "/", so fault patterns and counts use the same relative paths as on().
    std::string path = req.path.compare(0, prefix.size(), prefix) == 0 ? req.path.substr(prefix.size()) : req.path;

    std::optional<FaultRule> hit;
    {
        std::lock_guard lk(state_.m);
        // Every request is recorded, including ones later answered by a fault. The body is taken
        // here and set again in on()'s wrapper.
        state_.requests.push_back({req.method, path, req.get_header_value("Authorization"),
                                   req.get_header_value("X-API-App-Version"), req.get_header_value("Accept-Language"),
                                   req.get_header_value("Content-Type"), req.body});
        tl_record_index = state_.requests.size() - 1;
        tl_record_epoch = record_epoch_;
        // Only the first matching rule applies. A positive `times` counts down, and the rule is
        // removed when it reaches zero. Zero or negative means the rule stays.
        for (auto it = state_.faults.begin(); it != state_.faults.end(); ++it) {
            if (!path_matches(it->path, path)) continue;
            hit = *it;
            if (it->times > 0 && --it->times == 0) state_.faults.erase(it);
            break;
        }
    }
    if (!hit) return HR::Unhandled;
    // Delay waits, either in the test's hold callback or for `stall`, and then lets the normal
    // route answer.
    if (hit->fault == Fault::Delay) {
        if (hit->hold) {
            hit->hold();
        } else {
            pause(hit->stall);
        }
        return HR::Unhandled;
    }

    // Every other fault answers here, and the Handled result below keeps the route handler from
    // running.
    const FaultRule& f = *hit;
    switch (f.fault) {
        case Fault::Unauthorized:
            answer(res, 401, Json{{"status", false}, {"error", "Unauthorized"}});
            break;
        case Fault::Throttled:
            res.set_header("Retry-After", f.retry_after);
            // Throttling is reported with status 509, the status the code sends.
            answer(res, 509, Json{{"status", false}, {"error", "Too many requests"}});
            break;
        case Fault::ThrottledNoRetryAfter:
            answer(res, 509, Json{{"status", false}, {"error", "Too many requests"}});
            break;
        case Fault::StatusFalse:
            answer(res, f.http_status, Json{{"status", false}, {"error", f.error_text}});
            break;
        case Fault::BrokenJson:
            res.status = 200;
            // A 200 response whose JSON body stops partway through.
            res.set_content("{\"status\": true, \"data\": [", "application/json");
            break;
        case Fault::Stall:
            pause(f.stall);
            answer(res, 200, Json{{"status", true}, {"data", nullptr}});
            break;
        case Fault::StallBody: {
            auto stall = f.stall;
            res.status = 200;
            // Declares 1000 bytes but sends only 10, then stalls. Returning false ends the
            // response short.
            res.set_content_provider(1000, "application/octet-stream",
                                     [this, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("0123456789", 10);
                                         pause(stall);
                                         return false;
                                     });
            break;
        }
        case Fault::Drop:
            res.status = 200;
            // Sends a 10-byte JSON fragment of a declared 1000 and then aborts, so the client sees
            // a dropped connection.
            res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("{\"status\":", 10);
                return false;
            });
            break;
        case Fault::Delay:
            break;
        case Fault::HttpStatus:
            // Sends the rule's status and raw body exactly as given.
            res.status = f.http_status;
            res.set_content(f.body, "application/json");
            break;
    }
    return HR::Handled;
}

}  // namespace zv::fake
