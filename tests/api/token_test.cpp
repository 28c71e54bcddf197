#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "api/client.h"
#include "api/token.h"
#include "summary/card_name.h"

namespace zv {
namespace {

std::string b64url(const std::string& raw) {
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string jwt_with_payload(const std::string& payload_json) { return "hdr." + b64url(payload_json) + ".sig"; }

TEST(TokenPairStoredForm, WritesCompactAndReadsBothForms) {
    EXPECT_EQ(token_pair_to_stored({"a.b.c", "r1"}), R"({"jwt":"a.b.c","refresh_token":"r1"})");
    EXPECT_EQ(token_pair_from_stored(R"({"refresh_token":"r","jwt":"j","x":1})"), (TokenPair{"j", "r"}));
    EXPECT_EQ(token_pair_from_stored(R"(["j","r"])"), (TokenPair{"j", "r"}));
    const char* unreadable[] = {R"({"jwt":"j"})", R"({"jwt":1,"refresh_token":"r"})", R"(["j"])", R"(["j","r","x"])",
                                R"({"jwt":"j","jwt":"k","refresh_token":"r"})", "not json", ""};
    for (const char* t : unreadable) EXPECT_FALSE(token_pair_from_stored(t)) << t;
    // A repeated member inside a nested object is not a repeat of the pair's members.
    EXPECT_TRUE(token_pair_from_stored(R"({"jwt":"j","refresh_token":"r","x":{"a":1},"y":{"a":2}})"));
}

TEST(TokenPairDto, ReadsTheServiceForm) {
    EXPECT_EQ(token_pair_from_dto(Json::parse(R"({"jwt_token":"j","refresh_token":"r"})")), (TokenPair{"j", "r"}));
    EXPECT_EQ(token_pair_from_dto(Json::parse(R"(["j","r"])")), (TokenPair{"j", "r"}));
    EXPECT_FALSE(token_pair_from_dto(Json::parse(R"({"jwt":"j","refresh_token":"r"})")));
    EXPECT_FALSE(token_pair_from_dto(Json(nullptr)));
}

TEST(JwtExpiry, ReadsOnlyAnIntegerExpFromStrictBase64) {
    struct Case {
        std::string jwt;
        std::optional<std::int64_t> exp;
    };
    const Case cases[] = {
        {jwt_with_payload(R"({"exp":1700000000})"), 1700000000},
        {jwt_with_payload(R"({"exp":-5})"), -5},
        {"hdr." + b64url(R"({"exp":42})"), 42},  // two pieces read the same way
        {jwt_with_payload(R"({"sub":"1"})"), std::nullopt},
        {jwt_with_payload(R"({"exp":"1700000000"})"), std::nullopt},
        {jwt_with_payload(R"({"exp":1.7e9})"), std::nullopt},
        {jwt_with_payload(R"({"exp":1700000000.0})"), std::nullopt},
        {jwt_with_payload(R"({"exp":9223372036854775808})"), std::nullopt},
        {"hdr." + b64url(R"({"exp":1})") + "==.sig", std::nullopt},  // padding
        {"hdr.e30+.sig", std::nullopt},                               // "+" is not URL-safe
        {"no-dots-at-all", std::nullopt},
        {"hdr..sig", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jwt_expiry(c.jwt), c.exp) << c.jwt;
    // "eyJleHAiOjEyfQ" is {"exp":12}; the variant whose last character
    // leaves non-zero unused bits is refused.
    EXPECT_EQ(jwt_expiry("h.eyJleHAiOjEyfQ.s"), 12);
    EXPECT_EQ(jwt_expiry("h.eyJleHAiOjEyfR.s"), std::nullopt);
    EXPECT_EQ(jwt_seconds_left(jwt_with_payload(R"({"exp":1000})"), 880), 120);
}

TEST(TokenTexts, NestedAbsurdlyDeepAreUnreadableNotACrash) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    EXPECT_FALSE(token_pair_from_stored(R"({"x":)" + deep + R"(,"jwt":"j","refresh_token":"r"})"));
    EXPECT_EQ(jwt_expiry(jwt_with_payload(R"({"x":)" + deep + R"(,"exp":5})")), std::nullopt);
    // Ordinary nesting beside the members is fine.
    EXPECT_TRUE(token_pair_from_stored(R"({"x":[[{"y":[1]}]],"jwt":"j","refresh_token":"r"})"));
    EXPECT_EQ(jwt_expiry(jwt_with_payload(R"({"x":[[{"y":[1]}]],"exp":5})")), 5);
}

TEST(JwtExpiry, SecondsLeftSaturatesAtTheEndsOfTheRange) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* exp;
        std::int64_t now;
        std::int64_t left;
    };
    const Case cases[] = {
        // Long expired: stays negative (renewed), never wraps to "valid".
        {"-9223372036854775808", 1700000000, kMin},
        {"-9223372036854775000", 1700000000, kMin},
        {"9223372036854775807", -1, kMax},
        {"9223372036854775807", 1700000000, kMax - 1700000000},
        {"-9223372036854775808", 0, kMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jwt_seconds_left(jwt_with_payload(std::string(R"({"exp":)") + c.exp + "}"), c.now), c.left)
            << c.exp << " at " << c.now;
}

TEST(JoinUrl, CutsSlashesOnBothSides) {
    EXPECT_EQ(join_url("B/api/", "/orders/list/0/50/0"), "B/api/orders/list/0/50/0");
    EXPECT_EQ(join_url("B/api//", "//licenses"), "B/api/licenses");
    EXPECT_EQ(join_url("B/api", ""), "B/api/");
}

TEST(ApiPaths, IdsAreOnePercentEncodedSegment) {
    EXPECT_EQ(api_path::orders_zip("12345", 0), "orders/zip/12345");
    EXPECT_EQ(api_path::orders_zip("12345", 2), "orders/zip/12345/2");
    EXPECT_EQ(api_path::orders_summary(".."), "orders/summary/%2E%2E");
    EXPECT_EQ(api_path::orders_summary("."), "orders/summary/%2E");
    EXPECT_EQ(api_path::orders_summary("../../auth/login"), "orders/summary/%2E%2E%2F%2E%2E%2Fauth%2Flogin");
    EXPECT_EQ(api_path::orders_summary("A 1?x#y%"), "orders/summary/A%201%3Fx%23y%25");
    EXPECT_EQ(api_path::orders_summary("zamówienie"), "orders/summary/zam%C3%B3wienie");
    EXPECT_EQ(api_path::orders_list(100, 50, 1700000000), "orders/list/100/50/1700000000");
}

TEST(HttpHelpers, LoopbackRedactionAndHeaderValues) {
    for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(http::is_loopback_host(h)) << h;
    for (const char* h : {"example.com", "128.0.0.1", "127.0.0", "127.0.0.1.example.com", "localhost.evil.com", ""})
        EXPECT_FALSE(http::is_loopback_host(h)) << h;
    EXPECT_EQ(http::redact_url("https://user:pa55@host:8/api"), "https://***@host:8/api");
    EXPECT_EQ(http::redact_url("https://host/api?x=a@b"), "https://host/api?x=a@b");
    EXPECT_EQ(http::redact_url("https://host/api"), "https://host/api");
    EXPECT_TRUE(http::header_value_ok("pl-PL,pl;q=0.9\t"));
    EXPECT_FALSE(http::header_value_ok("pl\r\nX-Evil: 1"));
    EXPECT_FALSE(http::header_value_ok(std::string("a\0b", 3)));
    EXPECT_FALSE(http::header_value_ok("a\x7f"));
}

TEST(ApiBaseUrl, EnvironmentOrBuiltIn) {
    ::setenv("ZV_API_BASE", "", 1);
    const std::string builtin = api_base_url();
    EXPECT_EQ(builtin.rfind("https://", 0), 0u);
    EXPECT_EQ(builtin.substr(builtin.size() - std::string("/api/downloader2").size()), "/api/downloader2");
    ::setenv("ZV_API_BASE", " http://127.0.0.1:9/x/ ", 1);
    EXPECT_EQ(api_base_url(), " http://127.0.0.1:9/x/ ");
    ::unsetenv("ZV_API_BASE");
    EXPECT_EQ(api_base_url(), builtin);
}

TEST(CardFileName, PlainIdsKeepTheirNameOthersNeverShare) {
    EXPECT_EQ(keep_alphanumeric("A-17/b"), "A17b");
    EXPECT_EQ(card_file_name("12345"), "12345.pdf");
    EXPECT_EQ(card_partial_file_name("12345"), "12345.pdf.part");
    const std::string a = card_file_name("A-17/b");
    EXPECT_EQ(a.rfind("A17b-", 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 4), ".pdf");
    // Ids that differ only in dropped characters, or have none to keep.
    const std::vector<std::string> ids = {"A17b", "A-17/b", "A17/b", "A17-b", "..", "/", "ąę", "", " "};
    std::set<std::string> names;
    for (const auto& id : ids) {
        const std::string n = card_file_name(id);
        EXPECT_EQ(n.find('/'), std::string::npos) << id;
        EXPECT_NE(n, ".pdf");
        EXPECT_NE(n.front(), '.') << id;
        names.insert(n);
    }
    EXPECT_EQ(names.size(), ids.size());
    EXPECT_EQ(card_file_name("A-17/b"), card_file_name("A-17/b"));  // stable across calls
}

}  // namespace
}  // namespace zv
