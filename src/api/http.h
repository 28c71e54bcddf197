// A thin libcurl wrapper: one easy handle per call (handles are never shared
// between threads), with the connection cache, DNS cache and TLS sessions
// shared through a lock-protected curl share object, so keep-alive
// connections are reused across calls and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zv::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// The first header of that name (names compare without regard to case).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string url;     // absolute address
    Headers headers;     // sent in this order; a value with a control character refuses the request
    // JSON text; sent with "Content-Type: application/json" when present.
    std::optional<std::string> json_body;
};

struct Response {
    long status = 0;
    Headers headers;   // of the final answer (after redirects, when followed)
    std::string body;  // whole body (empty for streamed transfers)
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// What a streamed transfer does with the answer. Either hook may answer
// false to abort the transfer (it then fails with Http "transfer aborted").
struct StreamSink {
    // Once, when the final answer's status and headers are known.
    std::function<bool(const Response& head)> on_head;
    // Every chunk of the body, in order.
    std::function<bool(std::string_view chunk)> on_data;
};

struct ClientOptions {
    // 0: no redirect followed (a 3xx goes back to the caller).
    int max_redirects = 0;
    std::chrono::milliseconds connect_timeout{15000};
    // Upper bound of a whole exchange; zero: none (transfers rely on the
    // low-speed limit instead).
    std::chrono::milliseconds total_timeout{0};
    // A transfer slower than `low_speed_bytes` per second for
    // `low_speed_time` fails as a connection error; zero time: no limit.
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{0};
    // PEM file whose certificates are trusted in addition to the system's
    // roots (empty: none).
    std::string extra_ca_file;
    // When false, plain http is refused for every host but loopback ones.
    bool allow_plain_http_anywhere = true;
    // Largest body `send` reads into memory; a longer one fails as Api with
    // a clear text. Zero: no limit. Streamed transfers are not limited here.
    std::size_t max_body_bytes = 0;
};

// The text of an answer refused for its size.
std::string body_too_large_text(std::size_t limit);

// True for localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);
// The host of an absolute address; nothing when it cannot be parsed.
std::optional<std::string> url_host(const std::string& url);
std::optional<std::string> url_scheme(const std::string& url);
// The address with any user name and password replaced by "***" (for logs).
std::string redact_url(const std::string& url);
// Percent-encodes `text` as one path segment: everything but ASCII letters,
// digits, "-", "_" and "~" is escaped, and so are "." and ".." as whole
// segments (and every dot), so an id can never climb or add path levels.
std::string path_segment(std::string_view text);
// True when the value could be sent as a header value (no byte below 0x20
// but tab, no 0x7F).
bool header_value_ok(std::string_view value);

class Client {
public:
    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& options() const { return options_; }
    // Certificates read from extra_ca_file (0 when none or unreadable).
    std::size_t extra_ca_count() const;
    // The reason the extra CA file could not be used, if it could not.
    const std::optional<std::string>& extra_ca_error() const { return extra_ca_error_; }

    // Sends the request and reads the whole answer. Any failure to send or
    // receive (refused address, TLS, timeout, stop) is Http with libcurl's text.
    Result<Response> send(const Request& request, std::stop_token stop = {}) const;

    // Sends the request and hands the body to `sink` chunk by chunk. The
    // answer's status and headers come back (body empty).
    Result<Response> stream(const Request& request, const StreamSink& sink, std::stop_token stop = {}) const;

    struct Shared;

private:
    Result<Response> perform(const Request& request, const StreamSink* sink, std::stop_token stop) const;

    ClientOptions options_;
    std::optional<std::string> extra_ca_error_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace zv::http
