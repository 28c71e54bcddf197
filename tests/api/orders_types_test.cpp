// Decoding of the service's records: the exact error texts reach the user
// inside "Nieprawidłowa odpowiedź …: {}", so they are checked word for word.
#include <gtest/gtest.h>

#include "api/types.h"

namespace zv {
namespace {

// Throws on malformed text, which the literal inputs below never are.
Json parse(const std::string& text) { return Json::parse(text); }

// An order with every required field, as the service usually sends it.
Json base_order() {
    // id, name, created_at and status. The tests below show the other fields default when absent.
    return parse(R"({"id":"A-1","name":"Wesele","created_at":"2026-12-01 10:00:00","status":"new"})");
}

// string_or_number renders any JSON value as text. Strings lose their quotes and integers stay as
// written. Floats always show a fraction or an exponent: 1e3 gives 1000.0, 1e16 gives 1e+16,
// 0.00001 stays plain, 1e-6 keeps its exponent. The u64 maximum still prints exactly, but one more
// becomes a float, 1.8446744073709552e+19. Objects print compactly with keys sorted.
TEST(OrdersTypes, StringOrNumberWritesIdsLikeTheService) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"1234", "1234"},
        {"\"00123\"", "00123"},
        {"12.0", "12.0"},
        {"1e3", "1000.0"},
        {"-5", "-5"},
        {"null", "null"},
        {"true", "true"},
        {"0.001", "0.001"},
        {"0.00001", "0.00001"},
        {"1e-6", "1e-6"},
        {"1.5e-7", "1.5e-7"},
        {"1e16", "1e+16"},
        {"123456789012345.6", "123456789012345.6"},
        {"12.34", "12.34"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {R"({"b":1,"a":[true,null,"x\"y\u0001"]})", R"({"a":[true,null,"x\"y\u0001"],"b":1})"},
        {"[1.5, 2]", "[1.5,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(string_or_number(parse(c.json)), c.text) << c.json;
    // Null maps to nullopt here, while string_or_number turns null into the text "null".
    EXPECT_EQ(optional_string_or_number(Json(nullptr)), std::nullopt);
    EXPECT_EQ(optional_string_or_number(parse("7")), "7");
}

// Numeric id and license_id become text. A null total_photos becomes nullopt. carts keeps its
// order and duplicates, unknown members are ignored, and an absent size, file_names or urls
// defaults to 0 or empty.
TEST(OrdersTypes, OrderFieldsAndDefaults) {
    Json j = base_order();
    j["id"] = 1234;
    j["license_id"] = 7;
    j["total_photos"] = nullptr;
    j["carts"] = Json::array({1, 2, 2});
    j["unknown"] = Json::object({{"deep", Json::array()}});
    auto d = decode_api_order(j);
    ASSERT_TRUE(d.ok()) << d.error();
    const ApiOrder& o = d.value();
    EXPECT_EQ(o.id, "1234");
    EXPECT_EQ(o.license_id, "7");
    EXPECT_EQ(o.size, 0);
    EXPECT_EQ(o.total_photos, std::nullopt);
    EXPECT_EQ(o.carts, (std::vector<std::int64_t>{1, 2, 2}));
    EXPECT_TRUE(o.file_names.empty());
    EXPECT_TRUE(o.urls.empty());

    // A null id is accepted and stored as "null", because id goes through string_or_number; a null
    // license_id becomes nullopt.
    Json k = base_order();
    k["id"] = nullptr;
    k["license_id"] = nullptr;
    k["carts"] = Json::array();
    auto e = decode_api_order(k);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.value().id, "null");
    EXPECT_EQ(e.value().license_id, std::nullopt);
    EXPECT_TRUE(e.value().carts.empty());
}

// Each case changes one member of the base order. An integer just past the i64 maximum is "invalid
// value", but a literal beyond the u64 range is parsed as a float, so it is "invalid type:
// floating point `1e+20`". Control characters inside strings are accepted.
TEST(OrdersTypes, OrderErrorTexts) {
    struct Case {
        const char* member;  // JSON of one member merged into the base order, or a removal "-key"
        const char* error;
    } cases[] = {
        {R"({"size":null})", "invalid type: null, expected i64"},
        {R"({"size":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"size":"5"})", "invalid type: string \"5\", expected i64"},
        {R"({"size":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"size":99999999999999999999})", "invalid type: floating point `1e+20`, expected i64"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"deleted_at":3})", "invalid type: integer `3`, expected a string"},
        {R"({"file_names":null})", "invalid type: null, expected a sequence"},
        {R"({"urls":{}})", "invalid type: map, expected a sequence"},
        {R"({"carts":[1,"2"]})", "invalid type: string \"2\", expected i64"},
        {R"({"file_names":["a",[]]})", "invalid type: sequence, expected a string"},
        {R"({"md5":"q\"\\\t\n\r\u0000\u001b"})", nullptr},
        {R"({"status":"x\"\\\t\n\u0000\u001bé"})", nullptr},
        {"-name", "missing field `name`"},
        {"-status", "missing field `status`"},
    };
    // A leading '-' removes that key; otherwise update() adds or overwrites the member.
    for (const auto& c : cases) {
        Json j = base_order();
        if (c.member[0] == '-')
            j.erase(std::string(c.member + 1));
        else
            j.update(parse(c.member));
        auto d = decode_api_order(j);
        if (c.error == nullptr) {
            EXPECT_TRUE(d.ok()) << c.member;
            continue;
        }
        ASSERT_FALSE(d.ok()) << c.member;
        EXPECT_EQ(d.error(), c.error) << c.member;
    }
    // The string in an error is shown with visible escapes.
    Json bad = base_order();
    bad["size"] = "a\"b\\c\td\ne\rf" + std::string(1, '\0') + "\x1b" + "é";
    EXPECT_EQ(decode_api_order(bad).error(),
              "invalid type: string \"a\\\"b\\\\c\\td\\ne\\rf\\0\\u{1b}é\", expected i64");
}

TEST(OrdersTypes, FirstProblemInKeyOrderWins) {
    // "carts" < "name" < "size" in byte order, whatever the text's order.
    auto d = decode_api_order(parse(
        R"({"size":null,"name":1,"carts":"x","id":1,"created_at":"t","status":"s"})"));
    EXPECT_EQ(d.error(), "invalid type: string \"x\", expected a sequence");
    // Two required fields missing: the first in declaration order is named.
    auto m = decode_api_order(parse(R"({"status":"s","id":1})"));
    EXPECT_EQ(m.error(), "missing field `name`");
    // A member that fails is reported before a missing field.
    auto f = decode_api_order(parse(R"({"id":1,"size":"x"})"));
    EXPECT_EQ(f.error(), "invalid type: string \"x\", expected i64");
    // A top-level value that is neither object nor array names the struct it should have been.
    EXPECT_EQ(decode_api_order(parse("5")).error(), "invalid type: integer `5`, expected struct ApiOrder");
    EXPECT_EQ(decode_api_order(parse(R"("x")")).error(),
              "invalid type: string \"x\", expected struct ApiOrder");
}

// The array form is positional, with 16 slots. Positions 0, 1, 2 and 7 (id, name, created_at,
// status) must be present. "invalid length" reports the index of the first missing one: [5] gives
// 1, and three or seven elements give 7. Seventeen elements are too many.
TEST(OrdersTypes, OrderArrayForm) {
    auto eight = decode_api_order(parse(R"([5,"n","2026-12-01 10:00:00",null,10,null,null,"new"])"));
    ASSERT_TRUE(eight.ok()) << eight.error();
    EXPECT_EQ(eight.value().id, "5");
    EXPECT_EQ(eight.value().size, 10);
    EXPECT_EQ(eight.value().status, "new");
    EXPECT_TRUE(eight.value().carts.empty());

    EXPECT_EQ(decode_api_order(parse(R"([5,"n","t",null,10,null,null])")).error(),
              "invalid length 7, expected struct ApiOrder with 16 elements");
    EXPECT_EQ(decode_api_order(parse(R"([5,"n","t"])")).error(),
              "invalid length 7, expected struct ApiOrder with 16 elements");
    EXPECT_EQ(decode_api_order(parse(R"([5])")).error(),
              "invalid length 1, expected struct ApiOrder with 16 elements");
    Json seventeen = parse(R"([5,"n","t",null,0,null,null,"s",null,null,null,null,null,[],[],[],1])");
    EXPECT_EQ(decode_api_order(seventeen).error(), "invalid length 17, expected fewer elements in array");
}

// A page is either an object with an optional "orders" array or an array holding at most that one
// array. One bad order fails the whole page.
TEST(OrdersTypes, PageDecodesWholeOrNothing) {
    EXPECT_TRUE(decode_orders_page(parse("{}")).value().orders.empty());
    EXPECT_TRUE(decode_orders_page(parse("[]")).value().orders.empty());
    EXPECT_EQ(decode_orders_page(parse(R"({"orders":null})")).error(), "invalid type: null, expected a sequence");
    EXPECT_EQ(decode_orders_page(Json(nullptr)).error(), "invalid type: null, expected struct OrdersPage");
    EXPECT_EQ(decode_orders_page(parse("[[],[]]")).error(), "invalid length 2, expected fewer elements in array");

    Json page = Json::object();
    page["orders"] = Json::array({base_order(), base_order()});
    page["orders"][1]["size"] = nullptr;
    EXPECT_EQ(decode_orders_page(page).error(), "invalid type: null, expected i64");
    page["orders"][1]["size"] = 3;
    auto ok = decode_orders_page(page);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().orders.size(), 2u);  // duplicates kept
    // Array form: the single element is the orders array itself.
    auto one = decode_orders_page(Json::array({Json::array({base_order()})}));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one.value().orders.size(), 1u);
}

// A licence id goes through string_or_number, so 7 becomes "7" and true becomes "true". Extra
// members are ignored, and the array form is [id, name]. Status choices keep spaces in their keys
// here, and their own array form also needs both elements.
TEST(OrdersTypes, LicencesAndStatusChoices) {
    auto l = decode_licenses(parse(R"([{"id":7,"name":"Lab A","x":1},{"id":true,"name":"B"},["9","C"]])"));
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_EQ(l.value().size(), 3u);
    EXPECT_EQ(l.value()[0].to_json().dump(), R"({"id":"7","name":"Lab A"})");
    EXPECT_EQ(l.value()[1].id, "true");
    EXPECT_EQ(l.value()[2].id, "9");
    EXPECT_EQ(decode_licenses(parse(R"([{"id":1,"name":"a"},{"id":2}])")).error(), "missing field `name`");
    EXPECT_EQ(decode_licenses(parse(R"([{"id":1,"name":null}])")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(decode_licenses(Json(nullptr)).error(), "invalid type: null, expected a sequence");
    EXPECT_EQ(decode_license(parse("[1]")).error(), "invalid length 1, expected struct License with 2 elements");
    EXPECT_EQ(decode_license(parse("3")).error(), "invalid type: integer `3`, expected struct License");

    auto s = decode_order_statuses(parse(R"([{"key":" new ","value":"Nowe"}])"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value()[0].key, " new ");  // trimming belongs to the command
    EXPECT_EQ(s.value()[0].to_json().dump(), R"({"key":" new ","value":"Nowe"})");
    EXPECT_EQ(decode_order_status_kv(parse(R"({"key":1,"value":"x"})")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(decode_order_status_kv(parse(R"({"value":"x"})")).error(), "missing field `key`");
    EXPECT_EQ(decode_order_status_kv(parse("[]")).error(),
              "invalid length 0, expected struct OrderStatusKv with 2 elements");
}

}  // namespace
}  // namespace zv
