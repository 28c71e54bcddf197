/*
 * Wraps libcurl as the program's HTTP client. Each Client owns a Shared block: a curl share handle
 * that pools connections, DNS and TLS sessions across its transfers under per-kind mutexes, plus
 * the extra root certificates read once at construction. send and stream both go through perform.
 * perform checks headers and the plain-http rule, builds a fresh easy handle per request, and
 * routes headers, body bytes and progress through callbacks on one Exchange. A buffered request
 * gathers the body in memory up to max_body_bytes; a streamed one passes the head and each chunk
 * to a StreamSink. A stop token can end either.
 */
#include "api/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zv::http {

namespace {

// call_once keeps concurrent first users (constructors, url_host) from racing curl_global_init.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also strips CR and LF, because header lines reach on_header with their CRLF.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The authority part ("user:pw@host:port") of an address and where it starts.
std::pair<std::size_t, std::size_t> authority_span(const std::string& url) {
    std::size_t start = 0;
    auto sep = url.find("://");
    if (sep != std::string::npos) start = sep + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    return {start, end};
}

}  // namespace

// Compares names case-insensitively and returns the first match, so repeated headers yield their
// first value.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    const std::string want = lower(name);
    for (const auto& h : headers)
        if (lower(h.name) == want) return h.value;
    return std::nullopt;
}

bool is_loopback_host(std::string_view host_in) {
    std::string host = lower(host_in);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 written as a dotted quad.
    int parts = 0;
    std::size_t i = 0;
    std::string first;
    // Looping while i <= size gives a trailing dot an empty last piece, which is rejected.
    while (i <= host.size()) {
        std::size_t dot = host.find('.', i);
        if (dot == std::string::npos) dot = host.size();
        std::string piece = host.substr(i, dot - i);
        // At most three digits each, so stoi cannot overflow.
        if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), ::isdigit)) return false;
        if (std::stoi(piece) > 255) return false;
        if (parts == 0) first = piece;
        ++parts;
        i = dot + 1;
        if (dot == host.size()) break;
    }
    return parts == 4 && first == "127";
}

// Parses with libcurl's URL API. Gives nothing when the address cannot be parsed or has no host.
std::optional<std::string> url_host(const std::string& url) {
    global_init();
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            out = host;
            curl_free(host);
        }
    }
    curl_url_cleanup(h);
    return out;
}

std::optional<std::string> url_scheme(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    return lower(url.substr(0, sep));
}

std::string redact_url(const std::string& url) {
    auto [start, end] = authority_span(url);
    auto at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end) return url;
    return url.substr(0, start) + "***" + url.substr(at);
}

// Only ASCII letters, digits and "-_~" stay as they are; every other byte, '.' and '/' included,
// becomes %XX. Example: "a/b.c" gives "a%2Fb%2Ec".
std::string path_segment(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Refuses control bytes other than tab, and DEL, so CR or LF can never start an extra header line.
bool header_value_ok(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

// ---- shared state of one client -------------------------------------------

struct Client::Shared {
    CURLSH* share = nullptr;
    // One mutex per curl_lock_data kind; the access mode (shared or exclusive) is not
    // distinguished.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Owned references, freed in ~Shared.
    std::vector<X509*> extra_roots;

    ~Shared() {
        if (share) curl_share_cleanup(share);
        for (X509* c : extra_roots) X509_free(c);
    }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    auto* s = static_cast<Client::Shared*>(userptr);
    // The modulo only bounds the index; every kind below CURL_LOCK_DATA_LAST gets its own mutex.
    s->locks[static_cast<std::size_t>(data) % s->locks.size()].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* userptr) {
    auto* s = static_cast<Client::Shared*>(userptr);
    s->locks[static_cast<std::size_t>(data) % s->locks.size()].unlock();
}

// Adds the extra roots to the store libcurl has already filled with the
// system's trusted roots: the extra CA widens trust, it never replaces it.
CURLcode add_extra_roots(CURL*, void* sslctx, void* userptr) {
    auto* s = static_cast<Client::Shared*>(userptr);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (X509* c : s->extra_roots) X509_STORE_add_cert(store, c);  // a duplicate is harmless
    // Clears errors that X509_STORE_add_cert may have queued, so they do not surface in a later
    // OpenSSL call on this thread.
    ERR_clear_error();
    return CURLE_OK;
}

// Reports the oldest queued error and drops the rest. The PEM text is the fallback when the queue
// is empty.
std::string openssl_error_text() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "nieprawidłowy certyfikat PEM";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Reads every certificate of a PEM file. The error text is the user-facing
// form ("Błąd pliku: ..." / "Błąd połączenia: ...").
std::optional<std::string> read_pem_roots(const std::string& path, std::vector<X509*>& out) {
    std::ifstream in(path, std::ios::binary);
    // errno may still be 0 after a failed open, hence the fallback codes.
    if (!in) return "Błąd pliku: " + std::string(std::strerror(errno ? errno : ENOENT));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return "Błąd pliku: " + std::string(std::strerror(errno ? errno : EIO));
    const std::string pem = ss.str();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return "Błąd połączenia: " + openssl_error_text();
    ERR_clear_error();
    std::vector<X509*> found;
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) found.push_back(c);
    unsigned long last = ERR_peek_last_error();
    BIO_free(bio);
    // Any other last error means a damaged certificate, and then every certificate read so far is
    // freed. A file with no certificate at all ends cleanly with an empty list and no error.
    const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
    if (!clean_end) {
        for (X509* c : found) X509_free(c);
        return "Błąd połączenia: " + openssl_error_text();
    }
    ERR_clear_error();
    out = std::move(found);
    return std::nullopt;
}

// State of one transfer, shared by the three callbacks and living on perform's stack.
struct Exchange {
    const StreamSink* sink = nullptr;
    Response response;
    bool head_delivered = false;
    bool sink_refused = false;
    std::size_t max_body = 0;
    bool body_too_large = false;
    std::stop_token stop;
    CURL* easy = nullptr;
};

// Runs at most once. The status is read from curl only once headers of the final answer are in, at
// the first body chunk or after the transfer.
bool deliver_head(Exchange& ex) {
    if (ex.head_delivered) return true;
    ex.head_delivered = true;
    long code = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    ex.response.status = code;
    if (ex.sink && ex.sink->on_head && !ex.sink->on_head(ex.response)) {
        ex.sink_refused = true;
        return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (after a redirect or an interim 1xx): start over.
        ex->response.headers.clear();
        return size * n;
    }
    auto colon = line.find(':');
    // colon > 0 skips lines without a name, such as the blank line ending the headers.
    if (colon != std::string_view::npos && colon > 0)
        ex->response.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t len = size * n;
    // Returning less than len makes curl stop with a write error, which perform turns into its
    // failure text.
    if (ex->stop.stop_requested()) return 0;
    if (!ex->sink) {
        // max_body 0 means no limit. Example: limit 32 MiB, 31 MiB held, a 2 MiB chunk is refused.
        if (ex->max_body && ex->response.body.size() + len > ex->max_body) {
            ex->body_too_large = true;
            return 0;
        }
        ex->response.body.append(data, len);
        return len;
    }
    // The sink always gets the head before its first chunk.
    if (!deliver_head(*ex)) return 0;
    if (ex->sink->on_data && !ex->sink->on_data(std::string_view(data, len))) {
        ex->sink_refused = true;
        return 0;
    }
    return len;
}

int on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(userp);
    // Nonzero aborts the transfer, so a stop takes effect even while no bytes arrive.
    return ex->stop.stop_requested() ? 1 : 0;
}

}  // namespace

// If curl_share_init fails, transfers simply run unshared. A bad extra CA is only recorded,
// leaving no extra roots.
Client::Client(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
    global_init();
    shared_->share = curl_share_init();
    if (shared_->share) {
        curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, share_lock);
        curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
        curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // An empty path means no extra CA.
    if (!options_.extra_ca_file.empty()) extra_ca_error_ = read_pem_roots(options_.extra_ca_file, shared_->extra_roots);
}

Client::~Client() = default;

std::size_t Client::extra_ca_count() const { return shared_->extra_roots.size(); }

Result<Response> Client::send(const Request& request, std::stop_token stop) const {
    return perform(request, nullptr, stop);
}

Result<Response> Client::stream(const Request& request, const StreamSink& sink, std::stop_token stop) const {
    return perform(request, &sink, stop);
}

Result<Response> Client::perform(const Request& request, const StreamSink* sink, std::stop_token stop) const {
    if (stop.stop_requested()) return AppError::http("transfer aborted");
    for (const auto& h : request.headers) {
        // A ':' in a name is refused, so a name could never carry a second header field.
        if (!header_value_ok(h.value) || !header_value_ok(h.name) || h.name.find(':') != std::string::npos)
            return AppError::http("niedozwolony znak w nagłówku " + h.name);
    }
    // Only an explicit "http" scheme is checked. An address without a scheme gets https further
    // down.
    if (!options_.allow_plain_http_anywhere && url_scheme(request.url) == std::optional<std::string>("http")) {
        auto host = url_host(request.url);
        if (!host || !is_loopback_host(*host))
            return AppError::http("adres http bez szyfrowania jest dozwolony tylko dla localhost");
    }

    CURL* easy = curl_easy_init();
    if (!easy) return AppError::http("curl_easy_init failed");
    Exchange ex;
    ex.sink = sink;
    ex.max_body = options_.max_body_bytes;
    ex.stop = stop;
    ex.easy = easy;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Stops curl from using signals for timeouts, which multithreaded callers need.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // Limits the first request and every redirect to http and https.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An address without a scheme is never guessed to be plain http.
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "https");
    if (shared_->share) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);

    if (options_.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    // A zero total timeout leaves the exchange without an overall limit.
    if (options_.total_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    if (options_.low_speed_time.count() > 0) {
        // The transfer fails once it moves fewer than low_speed_bytes per second for
        // low_speed_time seconds.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
    }
    // Keep-alive: idle connections stay pooled up to 90 s; TCP probes after
    // 15 s of silence, every 15 s.
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    if (!shared_->extra_roots.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, shared_.get());
        // A cached root store would be shared beyond this client.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    curl_slist* headers = nullptr;
    // curl_slist_append copies each string, so the temporaries may go away.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    if (request.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty "Expect:" stops curl from waiting for 100-continue before sending a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.json_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
        // curl does not copy POSTFIELDS. The body stays valid because request outlives
        // curl_easy_perform.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.json_body->data());
    } else if (request.method == "POST") {
        // Without POSTFIELDS, a POST would take its body from the read callback. This sends an
        // explicit empty body instead.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    // Progress callbacks are on only so on_progress can check the stop token.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);

    CURLcode rc = curl_easy_perform(easy);
    // A streamed body that ends before its announced length is handed over as
    // ended: the receiver compares what it got with that length and reports
    // the short download in its own words, and removes what it wrote.
    if (rc == CURLE_PARTIAL_FILE && sink && !stop.stop_requested() && !ex.sink_refused) rc = CURLE_OK;
    if (rc == CURLE_OK) {
        if (sink) {
            // A streamed answer with an empty body never reached on_body, so its head is handed to
            // the sink here. A refusal becomes "transfer aborted".
            if (!deliver_head(ex)) rc = CURLE_WRITE_ERROR;
        } else {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            ex.response.status = code;
        }
    }
    std::string failure;
    if (rc != CURLE_OK) {
        // A stop or a sink refusal gets a fixed text rather than curl's own.
        if (stop.stop_requested() || ex.sink_refused)
            failure = "transfer aborted";
        else
            failure = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    // Checked before rc, so an oversized answer gives an Api error even though curl reported a
    // write error.
    if (ex.body_too_large) return AppError::api(body_too_large_text(ex.max_body));
    if (rc != CURLE_OK) return AppError::http(failure);
    return std::move(ex.response);
}

// Whole MiB, rounded down: the 32 MiB default reads "32", and a limit under 1 MiB reads "0".
std::string body_too_large_text(std::size_t limit) {
    return "Odpowiedź serwera jest zbyt duża (ponad " + std::to_string(limit >> 20) + " MiB).";
}

}  // namespace zv::http
