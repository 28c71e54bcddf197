/*
 * Converts the session's token pair between its stored text, the service's answer and memory, and
 * reads the expiry claim out of an access token. Stored text is parsed with a check for repeated
 * members, and every JSON text is held to the limit of json_nesting_within before it is parsed.
 * Every malformed input gives nothing rather than an exception. jwt_seconds_left builds on
 * jwt_expiry and saturates instead of wrapping around.
 */
#include "api/token.h"

#include <sodium.h>

#include <chrono>
#include <limits>
#include <set>
#include <vector>

#include "json_nesting.h"

namespace zv {

namespace {

// Parses `text` and notes whether the top-level object repeats a member.
std::optional<Json> parse_rejecting_duplicates(const std::string& text) {
    // Text that json_nesting_within refuses gives nothing before the parser ever sees it.
    if (!json_nesting_within(text)) return std::nullopt;
    bool duplicate = false;
    std::vector<std::set<std::string>> keys_at_depth;
    try {
        Json value = Json::parse(
            text,
            [&](int depth, Json::parse_event_t event, Json& parsed) {
                // The top-level object starts at depth 0 and its keys arrive at depth 1, while a
                // nested object clears only its own depth's set, so slot 0 collects exactly the
                // top-level keys. The callback always answers true, so no value is dropped from
                // the result.
                if (event == Json::parse_event_t::object_start) {
                    if (static_cast<std::size_t>(depth) >= keys_at_depth.size()) keys_at_depth.resize(depth + 1);
                    keys_at_depth[depth].clear();
                } else if (event == Json::parse_event_t::key && depth == 1 && !keys_at_depth.empty()) {
                    if (!keys_at_depth[0].insert(parsed.get<std::string>()).second) duplicate = true;
                }
                return true;
            });
        // A repeated top-level member fails the whole read even though the parse itself succeeded.
        if (duplicate) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Object form: the given access key plus "refresh_token", both strings, with other members
// ignored. Array form: exactly two strings, access token first. Anything else, such as a number
// where a string belongs, gives nothing.
std::optional<TokenPair> pair_from(const Json& v, const char* access_key) {
    if (v.is_object()) {
        auto a = v.find(access_key);
        auto r = v.find("refresh_token");
        if (a == v.end() || r == v.end() || !a->is_string() || !r->is_string()) return std::nullopt;
        return TokenPair{a->get<std::string>(), r->get<std::string>()};
    }
    if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string())
        return TokenPair{v[0].get<std::string>(), v[1].get<std::string>()};
    return std::nullopt;
}

}  // namespace

std::string token_pair_to_stored(const TokenPair& pair) {
    Json j = Json::object();
    j["jwt"] = pair.jwt;
    j["refresh_token"] = pair.refresh_token;
    return j.dump();
}

std::optional<TokenPair> token_pair_from_stored(const std::string& text) {
    auto v = parse_rejecting_duplicates(text);
    if (!v) return std::nullopt;
    return pair_from(*v, "jwt");
}

std::optional<TokenPair> token_pair_from_dto(const Json& data) { return pair_from(data, "jwt_token"); }

std::optional<std::int64_t> jwt_expiry(const std::string& jwt) {
    auto first = jwt.find('.');
    if (first == std::string::npos) return std::nullopt;
    auto second = jwt.find('.', first + 1);
    // Example: "h.p.s" gives "p", "h.p" with no second dot also gives "p", and a token with no dot
    // at all gave nothing above.
    std::string payload = jwt.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (sodium_init() < 0) return std::nullopt;
    // Decoded base64 is shorter than its text, so this buffer is always large enough.
    std::vector<unsigned char> bytes(payload.size() + 1);
    size_t len = 0;
    const char* end = nullptr;
    // Strict: URL-safe alphabet, no padding, unused trailing bits zero.
    if (sodium_base642bin(bytes.data(), bytes.size(), payload.data(), payload.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    // When an end pointer is passed, decoding may stop at the first byte outside the alphabet and
    // still report success, so a payload that was not read to its end is refused here.
    if (end != payload.data() + payload.size()) return std::nullopt;
    const std::string claims_text(reinterpret_cast<const char*>(bytes.data()), len);
    if (!json_nesting_within(claims_text)) return std::nullopt;
    try {
        Json claims = Json::parse(claims_text);
        if (!claims.is_object()) return std::nullopt;
        auto exp = claims.find("exp");
        if (exp == claims.end()) return std::nullopt;
        // is_number_integer is also true for unsigned numbers, hence the exclusion. A float or
        // string "exp" falls through to nothing.
        if (exp->is_number_integer() && !exp->is_number_unsigned()) return exp->get<std::int64_t>();
        if (exp->is_number_unsigned()) {
            auto u = exp->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> jwt_seconds_left(const std::string& jwt, std::int64_t now_unix) {
    auto exp = jwt_expiry(jwt);
    if (!exp) return std::nullopt;
    // "exp" comes from the service: a value near the ends of the range must
    // not wrap around, or a long-expired token would look valid for ever.
    std::int64_t left = 0;
    // Example: exp = INT64_MIN + 5 and now = 100 overflows; exp is negative, so the result is the
    // smallest value, which reads as long expired.
    if (__builtin_sub_overflow(*exp, now_unix, &left))
        return *exp < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return left;
}

}  // namespace zv
