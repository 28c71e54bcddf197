/*
 * Judges the order service's answers. parse_api_answer turns one HTTP response into either its
 * parsed JSON value or an AppError, and sends a 509 to a throttled error whose wait comes from
 * retry_after_seconds. envelope_data and envelope_status_false then read members of a value it
 * accepted.
 */
#include "api/envelope.h"

#include <limits>
#include <string>

#include "json_nesting.h"
#include "utf8.h"

namespace zv {

namespace {

std::string generic_text(long status) { return "Błąd serwera (HTTP " + std::to_string(status) + ")."; }

}  // namespace

// Only the delta-seconds form is read. Every byte must be printable ASCII or a tab, surrounding
// blanks are trimmed, one leading '+' is allowed, then only digits may follow. Anything else, an
// empty value, or a number past 64 bits gives the default. Example: " +120\t" gives 120.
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
        // Tests n*10+d against the maximum before multiplying, so the sum never wraps.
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

    const auto not_json = [&] {
        return AppError::api("Nieprawidłowa odpowiedź serwera (HTTP " + std::to_string(answer.status) + ").");
    };
    // The lossy conversion keeps invalid UTF-8 from failing the parse. Too deep a nesting is
    // refused as not JSON before Json::parse sees it.
    const std::string text = utf8_lossy(answer.body);
    if (!json_nesting_within(text)) return not_json();
    Json value;
    try {
        value = Json::parse(text);
    } catch (const std::exception&) {
        return not_json();
    }

    if (value.is_object()) {
        auto st = value.find("status");
        // Only a real boolean counts. A string "true" falls through to the error members.
        if (st != value.end() && st->is_boolean()) {
            if (st->get<bool>()) return value;
            // Example: HTTP 200 with "status": false returns the value, while HTTP 400 with it
            // goes on to "error"/"message".
            if (answer.status >= 200 && answer.status <= 299) return value;
        }
        auto err = value.find("error");
        if (err != value.end()) {
            if (err->is_string()) return AppError::api(err->get<std::string>());
            // A non-string "error" gives the generic text, and "message" is then not consulted.
            return AppError::api(generic_text(answer.status));
        }
        auto msg = value.find("message");
        if (msg != value.end() && msg->is_string()) return AppError::api(msg->get<std::string>());
    }
    // Reached by non-object bodies (arrays, numbers) and by objects with none of the members
    // above.
    return AppError::api(generic_text(answer.status));
}

Json envelope_data(const Json& answer) {
    // A present "data": null also gives null, so the two cases look the same to callers.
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
