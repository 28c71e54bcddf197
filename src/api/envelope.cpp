#include "api/envelope.h"

#include <limits>
#include <string>

namespace zv {

namespace {

// Invalid UTF-8 sequences become U+FFFD, as a lenient decoder would give
// them, so a stray byte in a service text never makes the answer unreadable.
std::string utf8_lossy(const std::string& in) {
    static const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take the longest valid prefix; a broken sequence is replaced once.
        std::size_t j = 1;
        while (j < len && i + j < n) {
            unsigned char cc = s[i + j];
            unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (cc < l || cc > h) break;
            ++j;
        }
        if (j == len) {
            out.append(reinterpret_cast<const char*>(s + i), len);
        } else {
            out += kReplacement;
        }
        i += j;
    }
    return out;
}

std::string generic_text(long status) { return "Błąd serwera (HTTP " + std::to_string(status) + ")."; }

}  // namespace

std::uint64_t retry_after_seconds(const http::Headers& headers) {
    constexpr std::uint64_t kDefault = 3600;
    auto value = http::find_header(headers, "Retry-After");
    if (!value) return kDefault;
    for (unsigned char c : *value)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return kDefault;
    std::size_t b = 0, e = value->size();
    while (b < e && ((*value)[b] == ' ' || (*value)[b] == '\t')) ++b;
    while (e > b && ((*value)[e - 1] == ' ' || (*value)[e - 1] == '\t')) --e;
    std::string_view v(value->data() + b, e - b);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return kDefault;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefault;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefault;
        n = n * 10 + d;
    }
    return n;
}

AppError retry_after_secs_from(const http::Headers& headers) {
    return AppError::throttled(retry_after_seconds(headers));
}

Result<Json> parse_api_answer(const http::Response& answer) {
    if (answer.status == 509) return retry_after_secs_from(answer.headers);

    Json value;
    try {
        value = Json::parse(utf8_lossy(answer.body));
    } catch (const std::exception&) {
        return AppError::api("Nieprawidłowa odpowiedź serwera (HTTP " + std::to_string(answer.status) + ").");
    }

    if (value.is_object()) {
        auto st = value.find("status");
        if (st != value.end() && st->is_boolean()) {
            if (st->get<bool>()) return value;
            if (answer.status >= 200 && answer.status <= 299) return value;
        }
        auto err = value.find("error");
        if (err != value.end()) {
            if (err->is_string()) return AppError::api(err->get<std::string>());
            return AppError::api(generic_text(answer.status));
        }
        auto msg = value.find("message");
        if (msg != value.end() && msg->is_string()) return AppError::api(msg->get<std::string>());
    }
    return AppError::api(generic_text(answer.status));
}

Json envelope_data(const Json& answer) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find("data");
    if (it == answer.end()) return nullptr;
    return *it;
}

bool envelope_status_false(const Json& answer) {
    if (!answer.is_object()) return false;
    auto it = answer.find("status");
    return it != answer.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace zv
