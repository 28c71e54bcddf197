/*
 * Talks to the service's API. Each request is built with the session's bearer JWT, the app version
 * and language headers, and is sent through an HTTP client that follows no redirects and has a
 * total timeout. File downloads stream through a second client that follows redirects and watches
 * for stalls instead. Tokens live in a token slot mirrored into a credential store, and
 * send_authed renews the JWT ahead of expiry or after a 401, then ends the session on a second
 * 401. refresh_lock_ keeps saves, clears and renewals one at a time, while renewal_m_ with a count
 * of pending logouts lets clear_session abort a renewal already on the wire.
 */
#include "api/client.h"

#include <cstdlib>
#include <ctime>

#include "api/envelope.h"
#include "events.h"
#include "lib.h"
#include "log.h"
#include "runtime/thread_pool.h"

#ifndef ZV_BUILTIN_API_HOST
#define ZV_BUILTIN_API_HOST "api.zelvora.pl"
#endif

namespace zv {

namespace {

constexpr const char* kTarget = "zv_downloader_lib::api::client";
constexpr const char* kTokenTarget = "zv_downloader_lib::api::token";
// send_authed renews first below this many seconds: with 119 seconds left it renews, with 120 it
// does not.
constexpr std::int64_t kRenewBelowSecs = 120;

// An unset variable and an empty one both count as absent, so ZV_API_BASE set to nothing falls
// back to the built-in address.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string api_base_url() {
    if (auto v = env_text("ZV_API_BASE")) return *v;
    return std::string("https://") + ZV_BUILTIN_API_HOST + "/api/downloader2";
}

std::string api_base_url_for_log(const std::string& base) { return http::redact_url(base); }

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out(base);
    out += '/';
    out += path;
    return out;
}

namespace api_path {
// Offset 100, limit 50 and since 0 give "orders/list/100/50/0".
std::string orders_list(std::int64_t offset, std::int64_t limit, std::int64_t since) {
    return "orders/list/" + std::to_string(offset) + "/" + std::to_string(limit) + "/" + std::to_string(since);
}
// Cart 0 stands for the whole order and adds no cart segment. The order id passes through
// path_segment before it enters the path.
std::string orders_zip(std::string_view order_id, std::int64_t cart) {
    std::string p = "orders/zip/" + http::path_segment(order_id);
    if (cart != 0) p += "/" + std::to_string(cart);
    return p;
}
std::string orders_summary(std::string_view order_id) { return "orders/summary/" + http::path_segment(order_id); }
}  // namespace api_path

std::shared_ptr<ApiClient> ApiClient::create(ApiClientOptions options) {
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(options)));
}

ApiClient::ApiClient(ApiClientOptions options) {
    // A CA file named in the options wins over ZV_EXTRA_CA. With neither, the path is empty.
    const std::string extra_ca = options.extra_ca_file ? *options.extra_ca_file : env_text("ZV_EXTRA_CA").value_or("");

    // The API client follows no redirects, has a total deadline and refuses plain HTTP to other
    // hosts. The download client follows up to 10 redirects and has no total deadline, only the
    // low-speed watch, so a long but moving transfer is not cut off.
    auto build = [&](bool follow_redirects) {
        http::ClientOptions o;
        o.max_redirects = follow_redirects ? 10 : 0;
        o.connect_timeout = options.connect_timeout;
        if (follow_redirects) {
            o.low_speed_time = options.transfer_stall_time;
            o.low_speed_bytes = 1;
        } else {
            o.total_timeout = options.request_timeout;
            o.allow_plain_http_anywhere = false;
        }
        o.extra_ca_file = extra_ca;
        o.max_body_bytes = options.max_answer_bytes;
        auto client = std::make_unique<http::Client>(std::move(o));
        // A CA file that cannot be loaded is only logged; the client is still built and used.
        if (client->extra_ca_error())
            log::error(kTarget, "Nie można wczytać ZV_EXTRA_CA ({}): {}", extra_ca, *client->extra_ca_error());
        return client;
    };
    api_http_ = build(false);
    download_http_ = build(true);

    base_url_ = options.base_url ? *options.base_url : api_base_url();
    // Session tokens never travel unencrypted beyond this machine.
    if (http::url_scheme(base_url_) == std::optional<std::string>("http")) {
        auto host = http::url_host(base_url_);
        if (!host || !http::is_loopback_host(*host)) {
            base_url_refusal_ = "adres API bez HTTPS jest dozwolony tylko dla localhost";
            log::error(kTarget, "ZV_API_BASE odrzucony ({}): {}", api_base_url_for_log(base_url_), *base_url_refusal_);
        }
    }

    credentials_ = options.credentials ? options.credentials : platform::credential_store();
}

ApiClient::~ApiClient() = default;

void ApiClient::set_app(const AppHandlePtr& app) {
    // Only the first call takes effect; later calls, even with another handle, are ignored.
    std::lock_guard lk(app_m_);
    if (app_set_) return;
    app_ = app;
    app_set_ = true;
}

void ApiClient::set_language(std::string value) {
    std::unique_lock lk(language_m_);
    language_ = std::move(value);
}

std::string ApiClient::current_language() const {
    std::shared_lock lk(language_m_);
    return language_;
}

// No JWT gives no figure; otherwise jwt_seconds_left counts from the present Unix time.
std::optional<std::int64_t> ApiClient::token_seconds_left() const {
    auto jwt = current_jwt();
    if (!jwt) return std::nullopt;
    return jwt_seconds_left(*jwt, now_unix());
}

std::uint64_t ApiClient::renewals_sent() const { return renewals_sent_.load(); }

// ---- session ---------------------------------------------------------------

void ApiClient::load_session() {
    // The slot is marked loading before the read is queued. The pool task holds its own copies of
    // the slot and store handles, so it does not depend on this call's frame.
    tokens_->begin_load();
    blocking_pool().spawn([slot = tokens_, store = credentials_] {
        std::optional<TokenPair> pair;
        try {
            auto secret = store->read();
            // A missing secret, a failed read and an exception all end in finish_load with no
            // pair.
            if (secret.ok() && secret.value()) pair = token_pair_from_stored(**secret);
        } catch (...) {
            // An unreadable store is no session, like any other read failure.
        }
        slot->finish_load(std::move(pair));
    });
}

void ApiClient::save_session(const std::string& jwt, const std::string& refresh_token) {
    // Holding refresh_lock_ keeps a save from interleaving with a renewal or a logout. A failed
    // store write is only logged, and the pair is still used in memory.
    std::lock_guard lk(refresh_lock_);
    TokenPair pair{jwt, refresh_token};
    auto written = credentials_->write(token_pair_to_stored(pair));
    if (!written.ok()) log::error(kTokenTarget, "Nie udało się zapisać sesji w keychainie: {}", written.error().message());
    tokens_->set(std::move(pair));
}

void ApiClient::clear_session() {
    {
        // From here on no renewal starts, and the one in flight is aborted.
        std::lock_guard lk(renewal_m_);
        // refresh_locked reads this count under renewal_m_ and refuses to start while it is above
        // zero.
        ++logouts_pending_;
        renewal_stop_.request_stop();
    }
    {
        std::lock_guard lk(refresh_lock_);
        clear_locked();
    }
    std::lock_guard lk(renewal_m_);
    --logouts_pending_;
}

// Callers hold refresh_lock_.
void ApiClient::clear_locked() {
    tokens_->set(std::nullopt);
    (void)credentials_->remove();  // a failed delete is ignored
}

// The handle is copied under app_m_ and the event is sent after the lock is released, so the
// receiver never runs while app_m_ is held.
void ApiClient::send_auth_expired() {
    AppHandlePtr app;
    {
        std::lock_guard lk(app_m_);
        app = app_;
    }
    if (app) (void)app->emit(event::kAuthExpired, Json::object());
}

// The session is cleared only if the JWT that drew the second 401 is still the current one. If
// another thread has renewed or logged in meanwhile, its session survives. The answer is
// auth_expired either way.
AppError ApiClient::session_refused(const std::string& jwt_sent) {
    std::lock_guard lk(refresh_lock_);
    if (current_jwt() == std::optional<std::string>(jwt_sent)) {
        clear_locked();
        send_auth_expired();
    }
    return AppError::auth_expired();
}

// ---- requests ----------------------------------------------------------------

http::Request ApiClient::build_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                       const std::optional<std::string>& jwt) const {
    http::Request r;
    r.method = std::string(method);
    r.url = url_for(path);
    // Requests built without a JWT, as send_public builds them, carry no Authorization header.
    if (jwt) r.headers.push_back({"Authorization", "Bearer " + *jwt});
    r.headers.push_back({"X-API-App-Version", build::version()});
    r.headers.push_back({"Accept-Language", current_language()});
    if (body) r.json_body = body->dump();
    return r;
}

Result<http::Response> ApiClient::send_built(const http::Request& request, std::stop_token stop) const {
    if (base_url_refusal_) return AppError::http(*base_url_refusal_);
    return api_http_->send(request, stop);
}

Result<http::Response> ApiClient::send_request(std::string_view method, std::string_view path,
                                               const std::optional<Json>& body, std::stop_token stop,
                                               std::string* sent_jwt) const {
    auto jwt = current_jwt();
    if (!jwt) return AppError::auth_expired();
    if (sent_jwt) *sent_jwt = *jwt;
    return send_built(build_request(method, path, body, jwt), stop);
}

Result<Json> ApiClient::send_public(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                    std::stop_token stop) const {
    ZV_TRY_ASSIGN(auto answer, send_built(build_request(method, path, body, std::nullopt), stop));
    return parse_api_answer(answer);
}

Result<Json> ApiClient::send_authed(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                    std::stop_token stop) {
    // Renewal happens up front when the JWT has under kRenewBelowSecs left or its remaining time
    // cannot be read. When there is no JWT and has_session also says no, there is nothing to
    // renew.
    auto left = token_seconds_left();
    if (!left || *left < kRenewBelowSecs) {
        if (!left && !has_session()) return AppError::auth_expired();
        ZV_TRY(refresh_tokens(stop));
    }
    std::string sent;
    ZV_TRY_ASSIGN(auto first, send_request(method, path, body, stop, &sent));
    // Any status but 401 goes to parse_api_answer. A 401 earns one renewal and one retry, and a
    // second 401 goes to session_refused with the JWT actually sent.
    if (first.status != 401) return parse_api_answer(first);

    ZV_TRY(refresh_tokens(stop));
    ZV_TRY_ASSIGN(auto second, send_request(method, path, body, stop, &sent));
    if (second.status == 401) return session_refused(sent);
    return parse_api_answer(second);
}

Status ApiClient::refresh_tokens(std::stop_token stop) {
    const auto seen = current_jwt();
    std::lock_guard lk(refresh_lock_);
    // Someone renewed, logged in or out while we waited: nothing to do.
    if (current_jwt() != seen) return {};
    return refresh_locked(stop);
}

Status ApiClient::refresh_locked(std::stop_token caller_stop) {
    auto pair = tokens_->get();
    if (!pair) return AppError::auth_expired();

    // A logout aborts this renewal instead of waiting for its answer.
    std::stop_source renewal;
    {
        std::lock_guard lk(renewal_m_);
        // A logout is waiting for the lock: the session is ending anyway.
        if (logouts_pending_ > 0) return AppError::auth_expired();
        // The renewal's stop source is stored under renewal_m_ so clear_session can stop it. The
        // caller's own stop is forwarded to it for as long as this call runs.
        renewal_stop_ = renewal;
    }
    std::stop_callback forward(caller_stop, [&renewal] { renewal.request_stop(); });

    Json body = Json::object();
    body["refresh_token"] = pair->refresh_token;
    renewals_sent_.fetch_add(1);
    auto answer = send_built(build_request("POST", api_path::kRefresh, body, pair->jwt), renewal.get_token());
    if (!answer.ok()) {
        // A stop that came from a logout, not from the caller, reports auth_expired because the
        // session is gone. A stop the caller asked for returns the transport error.
        if (renewal.stop_requested() && !caller_stop.stop_requested()) return AppError::auth_expired();
        return answer.error();
    }
    // The refresh token was refused, so the session is cleared and auth_expired is emitted. No JWT
    // comparison is needed, because refresh_lock_ is held throughout.
    if (answer->status == 400 || answer->status == 401) {
        clear_locked();
        send_auth_expired();
        return AppError::auth_expired();
    }
    ZV_TRY_ASSIGN(auto value, parse_api_answer(*answer));
    auto fresh = token_pair_from_dto(envelope_data(value));
    if (!fresh) return AppError::api("Nieprawidłowa odpowiedź auth/refresh_token.");

    // As in save_session, a failed store write is only logged, and the new pair still takes effect
    // in memory.
    auto written = credentials_->write(token_pair_to_stored(*fresh));
    if (!written.ok()) log::error(kTokenTarget, "Nie udało się zapisać sesji w keychainie: {}", written.error().message());
    tokens_->set(std::move(fresh));
    log::info(kTarget, "JWT odświeżony");
    return {};
}

// ---- files -------------------------------------------------------------------

Result<http::Response> ApiClient::download_file(const std::string& url, const http::StreamSink& sink,
                                                std::stop_token stop, const http::Headers& extra) const {
    // Downloads take a full URL rather than an API path and go through the redirect-following
    // client. They carry only the headers in extra, so no Authorization unless the caller adds it,
    // and base_url_refusal_ is not checked.
    http::Request r;
    r.method = "GET";
    r.url = url;
    r.headers = extra;
    return download_http_->stream(r, sink, stop);
}

}  // namespace zv
