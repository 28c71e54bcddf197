// The one client of the order service's API, shared by every command, loop
// and download worker (std::shared_ptr, AppCtx.api).
//
// Two HTTP clients: `api` (follows no redirects, every exchange bounded by a
// total time limit) and `download` (follows up to 10 redirects, bounded by a
// low-speed limit so a stalled transfer fails; abortable via a stop token).
//
// The session (TokenSlot) changes only under the refresh lock: login
// (save_session), logout (clear_session), a renewal's write-back and the
// clearing after a refused resend. So a renewal that ends after a logout
// cannot bring the session back, and a 401 clears only the token that its
// request carried.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/token.h"
#include "app_handle.h"
#include "json.h"
#include "platform/keyring.h"
#include "result.h"
#include "runtime/fcfs_mutex.h"

namespace zv {

// ZV_API_BASE when set and not empty, otherwise the built-in address
// (https://<build-time host>/api/downloader2).
std::string api_base_url();
// The address for the start line: user name and password replaced by "***".
std::string api_base_url_for_log(const std::string& base);

// base without its trailing "/"s + "/" + path without its leading "/"s.
std::string join_url(std::string_view base, std::string_view path);

// The API's paths. Ids are percent-encoded as one path segment each.
namespace api_path {
inline constexpr const char* kLogin = "auth/login";
inline constexpr const char* kRefresh = "auth/refresh_token";
inline constexpr const char* kVerify = "auth/verify";
inline constexpr const char* kOrderStatus = "orders/status";
inline constexpr const char* kOrderStatuses = "order_statuses";
inline constexpr const char* kLicenses = "licenses";
inline constexpr const char* kDownloaded = "orders/downloaded";
std::string orders_list(std::int64_t offset, std::int64_t limit, std::int64_t since);
// "orders/zip/{id}" for cart 0, else "orders/zip/{id}/{cart}".
std::string orders_zip(std::string_view order_id, std::int64_t cart);
std::string orders_summary(std::string_view order_id);
}  // namespace api_path

struct ApiClientOptions {
    // Default: api_base_url().
    std::optional<std::string> base_url;
    // Default: platform::credential_store() (the system keyring, service
    // "zelvora.gui", account "session").
    std::shared_ptr<platform::CredentialStore> credentials;
    // Default: ZV_EXTRA_CA.
    std::optional<std::string> extra_ca_file;
    std::chrono::milliseconds connect_timeout{15000};
    // Whole API exchange (request, answer and body).
    std::chrono::milliseconds request_timeout{120000};
    // A file transfer moving less than 1 byte/s for this long fails.
    std::chrono::seconds transfer_stall_time{60};
    // Largest API answer read into memory (the longest order listing is a
    // few MiB); a longer one fails with a clear error.
    std::size_t max_answer_bytes = 32u << 20;
};

class ApiClient {
public:
    // ApiClient::new: builds both HTTP clients, fixes the base address, starts
    // with no session, language "en" and no application handle. Never fails;
    // an unusable ZV_EXTRA_CA is logged and left out, a plain-http base that
    // is not loopback makes every request fail.
    static std::shared_ptr<ApiClient> create(ApiClientOptions options = {});
    ~ApiClient();

    const std::string& base_url() const { return base_url_; }
    std::string url_for(std::string_view path) const { return join_url(base_url_, path); }

    // Set once by setup_app (later calls are ignored); "auth-expired" goes
    // through it.
    void set_app(const AppHandlePtr& app);

    // "Accept-Language".
    void set_language(std::string value);
    std::string current_language() const;

    // ---- session -------------------------------------------------------
    // These wait while the stored session is still being read (load_session).
    bool has_session() const { return tokens_->has(); }
    std::optional<std::string> current_jwt() const { return tokens_->jwt(); }
    std::optional<std::string> current_refresh_token() const { return tokens_->refresh_token(); }
    // Seconds until the access token expires; nothing without a session or
    // with an unreadable token.
    std::optional<std::int64_t> token_seconds_left() const;
    const TokenSlot& tokens() const { return *tokens_; }
    FcfsMutex& refresh_lock() { return refresh_lock_; }
    platform::CredentialStore& credentials() { return *credentials_; }

    // Start: the saved session from the credential store, if readable. The
    // read runs on the blocking pool and this returns at once: the keyring
    // may wait for the person to unlock it, and the window must not. Whoever
    // asks for the session meanwhile waits for the read (TokenSlot).
    void load_session();
    // Login: credential store first (a failure is only logged), then memory.
    void save_session(const std::string& jwt, const std::string& refresh_token);
    // Logout: aborts a renewal in flight, then empties memory and deletes the
    // credential entry (a failed delete is ignored).
    void clear_session();

    // ---- requests --------------------------------------------------------
    // The plain request with the session's bearer: AuthExpired without a
    // session (nothing sent), Http when it cannot be sent or answered. The
    // answer comes back whatever its status (401, 509, 3xx included).
    // `sent_jwt` receives the token the request carried.
    Result<http::Response> send_request(std::string_view method, std::string_view path,
                                        const std::optional<Json>& body = std::nullopt,
                                        std::stop_token stop = {}, std::string* sent_jwt = nullptr) const;

    // A request without "Authorization" and without session upkeep (login,
    // status choices), judged by parse_api_answer.
    Result<Json> send_public(std::string_view method, std::string_view path,
                             const std::optional<Json>& body = std::nullopt, std::stop_token stop = {}) const;

    // A request with session upkeep: renewal first when under 120 s are left
    // (or the token is unreadable), one renewal and one resend after a 401,
    // a second 401 ends the session ("auth-expired"). The answer is judged by
    // parse_api_answer.
    Result<Json> send_authed(std::string_view method, std::string_view path,
                             const std::optional<Json>& body = std::nullopt, std::stop_token stop = {});

    // One renewal at a time: a caller that finds the access token changed
    // while it waited for the lock sends nothing and succeeds.
    Status refresh_tokens(std::stop_token stop = {});

    // For callers that resend by themselves after a 401 (archive address,
    // card): the resend was refused again. Ends the session if it still holds
    // `jwt_sent`, sends "auth-expired" then, and gives AuthExpired.
    AppError session_refused(const std::string& jwt_sent);

    // ---- files -----------------------------------------------------------
    // GET of an absolute file address on the download client (up to 10
    // redirects, none of the API's headers). The body goes to `sink`; the
    // final answer's status and headers come back. A stall beyond the
    // low-speed limit, a stop request or a sink answering false ends it with
    // Http.
    Result<http::Response> download_file(const std::string& url, const http::StreamSink& sink,
                                         std::stop_token stop = {}, const http::Headers& extra = {}) const;

    const http::Client& api_http() const { return *api_http_; }
    const http::Client& download_http() const { return *download_http_; }

    // Number of renewal requests sent so far (diagnostics and tests).
    std::uint64_t renewals_sent() const;

    // ---- account changes ----------------------------------------------------
    // A login or a session restore may put another account in place and wipe
    // the previous one's local data; it runs inside an AccountChange. Work
    // that must never mix two accounts (the sync) notes the epoch when it
    // starts and drops its result once the epoch has moved on. The epoch moves
    // when a change begins and again when it ends.
    std::uint64_t account_epoch() const { return account_epoch_.load(); }
    bool account_changing() const { return account_changes_open_.load() > 0; }

private:
    friend class AccountChange;
    explicit ApiClient(ApiClientOptions options);
    http::Request build_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                const std::optional<std::string>& jwt) const;
    Result<http::Response> send_built(const http::Request& request, std::stop_token stop) const;
    Status refresh_locked(std::stop_token stop);
    void clear_locked();
    void send_auth_expired();

    std::string base_url_;
    std::optional<std::string> base_url_refusal_;  // why every request fails, if it does
    std::unique_ptr<http::Client> api_http_;
    std::unique_ptr<http::Client> download_http_;
    // Shared with the start-up read, which may end after the client.
    std::shared_ptr<TokenSlot> tokens_ = std::make_shared<TokenSlot>();
    FcfsMutex refresh_lock_;
    std::shared_ptr<platform::CredentialStore> credentials_;

    mutable std::mutex app_m_;
    AppHandlePtr app_;
    bool app_set_ = false;

    mutable std::shared_mutex language_m_;
    std::string language_ = "en";

    // Lets a logout abort the renewal request in flight.
    std::mutex renewal_m_;
    std::stop_source renewal_stop_;
    int logouts_pending_ = 0;  // under renewal_m_
    std::atomic<std::uint64_t> renewals_sent_{0};

    std::atomic<std::uint64_t> account_epoch_{0};
    std::atomic<int> account_changes_open_{0};
};

// Marks a login or a restore as an account change for its whole run.
class AccountChange {
public:
    explicit AccountChange(ApiClient& api) : api_(api) {
        ++api_.account_changes_open_;
        ++api_.account_epoch_;
    }
    ~AccountChange() {
        ++api_.account_epoch_;
        --api_.account_changes_open_;
    }
    AccountChange(const AccountChange&) = delete;
    AccountChange& operator=(const AccountChange&) = delete;

private:
    ApiClient& api_;
};

}  // namespace zv
