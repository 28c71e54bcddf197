/*
 * Turns a JSON manifest into an UpdateOffer, fetches bytes with libcurl, verifies them and
 * installs them. https_get drives curl with a Transfer, which on_write uses to collect the body,
 * enforce max_bytes and fire the progress callbacks. verify_package is the only place that builds
 * a VerifiedPackage, and install_package accepts only that type. Updater::check and
 * Updater::download join these steps with the configured endpoints, key and current version.
 */
#include "shell/updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "shell/updater/minisign.h"
#include "json_nesting.h"

namespace zv {
namespace {

AppError upd(const std::string& text) { return AppError::other("updater: " + text); }

bool is_https(const std::string& url) {
    return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

// Shared by https_get and on_write for one transfer; its pointers refer to https_get's locals and
// arguments, valid only while curl_easy_perform runs.
struct Transfer {
    std::string body;
    const HttpOptions* options;
    CURL* curl;
    bool started = false;
    bool too_big = false;
    std::function<void(std::optional<std::uint64_t>)>* on_start;
    std::function<void(std::uint64_t)>* on_chunk;
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        // The length is read on the first chunk, after the headers; curl gives -1 when none was
        // announced, which becomes nullopt.
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (*t->on_start) (*t->on_start)(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Checked before appending, so the body never exceeds max_bytes: with a limit of 100, 90 bytes
    // held and a 20-byte chunk, 110 > 100 stops the transfer. too_big lets https_get tell this
    // write error from a network failure.
    if (t->body.size() + len > t->options->max_bytes) {
        t->too_big = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, len);
    if (*t->on_chunk) (*t->on_chunk)(len);
    return len;
}

}  // namespace

std::string current_update_target() {
    struct utsname u {};
    // A failing uname falls back to "x86_64"; "amd64" and "arm64" are normalized, so machine
    // "arm64" gives "linux-aarch64".
    std::string arch = uname(&u) == 0 ? u.machine : "x86_64";
    if (arch == "amd64") arch = "x86_64";
    if (arch == "arm64") arch = "aarch64";
    return "linux-" + arch;
}

Result<std::optional<UpdateOffer>> offer_from_manifest(const Json& m, const SemVer& current, const std::string& target) {
    if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
        return upd("the update manifest has no version");
    auto version = SemVer::parse(m["version"].get<std::string>());
    if (!version) return upd("the update manifest's version is not a version: " + m["version"].get<std::string>());
    // Only strictly newer versions are offered: with current 3.1.1, "3.2.0-beta.1" is offered,
    // while "3.1.1" or "3.1.1-rc.1" gives an empty optional, not an error.
    if (!(*version > current)) return std::optional<UpdateOffer>{};

    const Json* entry = nullptr;
    // With a "platforms" key the target's entry must exist; without it the manifest's top level is
    // the entry.
    if (m.contains("platforms")) {
        if (!m["platforms"].is_object() || !m["platforms"].contains(target))
            return upd("the update manifest has no package for " + target);
        entry = &m["platforms"][target];
    } else {
        entry = &m;
    }
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string())
        return upd("the update manifest's entry needs \"url\" and \"signature\"");
    UpdateOffer o;
    o.version = version->to_string();
    o.current_version = current.to_string();
    if (m.contains("pub_date") && m["pub_date"].is_string()) o.date = m["pub_date"].get<std::string>();
    if (m.contains("notes") && m["notes"].is_string()) o.body = m["notes"].get<std::string>();
    o.raw_json = m;
    o.url = (*entry)["url"].get<std::string>();
    o.signature = (*entry)["signature"].get<std::string>();
    // A non-HTTPS package address rejects the whole offer, not only its download.
    if (!is_https(o.url)) return upd("the package address must use HTTPS: " + o.url);
    return std::optional<UpdateOffer>(std::move(o));
}

Result<std::string> https_get(const std::string& url, const HttpOptions& options,
                              std::function<void(std::optional<std::uint64_t>)> on_start,
                              std::function<void(std::uint64_t)> on_chunk) {
    if (!is_https(url)) return upd("refusing a non-HTTPS address: " + url);
    // Process-wide curl setup runs once; a failure is remembered and fails every later call.
    static const bool global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_ok) return upd("HTTP client unavailable");
    CURL* curl = curl_easy_init();
    if (!curl) return upd("HTTP client unavailable");
    Transfer t{{}, &options, curl, false, false, &on_start, &on_chunk};
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // HTTPS only, also after a redirect; certificates and host names are checked.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // An HTTP status of 400 or more becomes a failure instead of a body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer below 1 byte per second for 60 seconds is aborted.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // No signals for timeouts, since downloads run on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "zelvora-gui/3.1.1");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    // An empty successful body never calls on_write, so on_start gets length 0 here to keep its
    // one call.
    if (rc == CURLE_OK && !t.started && on_start) on_start(std::optional<std::uint64_t>(0));
    curl_easy_cleanup(curl);
    // Checked before rc because an oversized download also ends with a curl write error.
    if (t.too_big) return upd("the download is larger than allowed");
    if (rc != CURLE_OK) return upd(std::string("download failed: ") + (err[0] ? err : curl_easy_strerror(rc)));
    return std::move(t.body);
}

Result<VerifiedPackage> verify_package(const UpdaterConfig& config, const UpdateOffer& offer, std::string bytes) {
    ZV_TRY_ASSIGN(MinisignPublicKey key, decode_updater_pubkey(config.pubkey));
    // offer.signature is base64 of the .minisig text and is decoded before parsing.
    ZV_TRY_ASSIGN(std::string signature_file, base64_decode(offer.signature));
    ZV_TRY(minisign_verify(key, signature_file, bytes));
    return VerifiedPackage(std::move(bytes));
}

Status install_package(const std::filesystem::path& exe, const VerifiedPackage& package) {
    const std::string& b = package.bytes();
    // The package must begin with the ELF magic bytes.
    if (b.size() < 4 || b.compare(0, 4, "\x7f" "ELF") != 0)
        return upd("the package is not a program for this system");
    std::random_device rd;
    // The temporary file sits beside exe so rename stays on one filesystem and replaces it in one
    // step; O_EXCL below fails on a name clash instead of reusing a file.
    auto tmp = exe.parent_path() / ("." + exe.filename().string() + ".update-" + std::to_string(rd()));
    auto io_error = [&](const char* what) {
        int e = errno;
        return AppError::io(std::string(what) + " " + tmp.string() + ": " + std::strerror(e));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return io_error("cannot create");
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::write(fd, b.data() + off, b.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = io_error("cannot write");
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        off += static_cast<size_t>(n);
    }
    // fchmod sets 0755 regardless of the umask applied to open's mode, and fsync puts the bytes on
    // disk before the name points at them.
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
        auto err = io_error("cannot finish");
        ::close(fd);
        ::unlink(tmp.c_str());
        return err;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), exe.c_str()) != 0) {
        auto err = io_error("cannot replace the program with");
        ::unlink(tmp.c_str());
        return err;
    }
    // Syncing the folder makes the rename durable; a failure here is ignored since the replacement
    // has already happened.
    int dir = ::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::optional<UpdateOffer>> Updater::check() const {
    if (config_.endpoints.empty()) return upd("no update address is configured");
    AppError last = upd("no update address is configured");
    // Endpoints are tried in order; a fetch or parse failure moves on and is remembered. The first
    // endpoint returning JSON decides, even when offer_from_manifest rejects it.
    for (auto& endpoint : config_.endpoints) {
        auto body = https_get(endpoint, http_);
        if (!body) {
            last = body.error();
            continue;
        }
        Json manifest = json_nesting_within(*body) ? Json::parse(*body, nullptr, false)
                                                   : Json(Json::value_t::discarded);
        if (manifest.is_discarded()) {
            last = upd("the update manifest is not JSON");
            continue;
        }
        return offer_from_manifest(manifest, current_, current_update_target());
    }
    return last;
}

Result<VerifiedPackage> Updater::download(const UpdateOffer& offer,
                                          std::function<void(std::optional<std::uint64_t>)> on_start,
                                          std::function<void(std::uint64_t)> on_chunk) const {
    // The bytes leave only through verify_package, so this call never returns unverified bytes.
    ZV_TRY_ASSIGN(std::string bytes, https_get(offer.url, http_, std::move(on_start), std::move(on_chunk)));
    return verify_package(config_, offer, std::move(bytes));
}

}  // namespace zv
