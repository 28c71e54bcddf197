#include <gtest/gtest.h>

#include "api/envelope.h"
#include "json_nesting.h"

namespace zv {
namespace {

http::Response answer(long status, std::string body, http::Headers headers = {}) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

struct EnvelopeCase {
    const char* name;
    long status;
    std::string body;
    bool ok;
    std::string error_text;  // Api text when !ok
};

class EnvelopeTable : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTable, JudgesTheAnswer) {
    const auto& c = GetParam();
    auto r = parse_api_answer(answer(c.status, c.body));
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
        EXPECT_EQ(r.value(), Json::parse(c.body));
    } else {
        EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
        EXPECT_EQ(r.error().message(), c.error_text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTable,
    ::testing::Values(
        EnvelopeCase{"true_with_list", 200, R"({"status":true,"data":[1,2]})", true, ""},
        EnvelopeCase{"false_in_2xx_is_passed_on", 200, R"({"status":false,"error":"x"})", true, ""},
        EnvelopeCase{"refusal_with_error", 400, R"({"status":false,"error":"Brak dostępu"})", false, "Brak dostępu"},
        EnvelopeCase{"true_with_500", 500, R"({"status":true})", true, ""},
        EnvelopeCase{"no_status", 200, R"({"data":1})", false, "Błąd serwera (HTTP 200)."},
        EnvelopeCase{"error_null_hides_message", 404, R"({"status":false,"error":null,"message":"m"})", false,
                     "Błąd serwera (HTTP 404)."},
        EnvelopeCase{"message_only", 422, R"({"status":false,"message":"Zły status"})", false, "Zły status"},
        EnvelopeCase{"empty_error_string", 400, R"({"status":false,"error":""})", false, ""},
        EnvelopeCase{"html_502", 502, "<html>bad gateway</html>", false, "Nieprawidłowa odpowiedź serwera (HTTP 502)."},
        EnvelopeCase{"empty_200", 200, "", false, "Nieprawidłowa odpowiedź serwera (HTTP 200)."},
        EnvelopeCase{"trailing_garbage", 200, R"({"status":true} x)", false,
                     "Nieprawidłowa odpowiedź serwera (HTTP 200)."},
        EnvelopeCase{"array", 200, "[1]", false, "Błąd serwera (HTTP 200)."},
        EnvelopeCase{"status_not_bool", 200, R"({"status":"true"})", false, "Błąd serwera (HTTP 200)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Envelope, AnswerNestedAbsurdlyDeepIsNoAnswerNotACrash) {
    // As deep as any reader goes: accepted.
    const std::string ok_data = std::string(kMaxJsonNesting - 1, '[') + std::string(kMaxJsonNesting - 1, ']');
    auto fine = parse_api_answer(answer(200, R"({"status":true,"data":)" + ok_data + "}"));
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(envelope_data(*fine).dump(), ok_data);

    for (std::size_t levels : {std::size_t{kMaxJsonNesting}, std::size_t{1000000}}) {
        const std::string data = std::string(levels, '[') + std::string(levels, ']');
        auto r = parse_api_answer(answer(200, R"({"status":true,"data":)" + data + "}"));
        ASSERT_FALSE(r.ok()) << levels;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Api);
        EXPECT_EQ(r.error().message(), "Nieprawidłowa odpowiedź serwera (HTTP 200).");
    }
}

TEST(Envelope, InvalidUtf8IsReplacedNotRejected) {
    auto r = parse_api_answer(answer(400, "{\"status\":false,\"error\":\"B\xB3\xB9" "d\"}"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "B\xEF\xBF\xBD\xEF\xBF\xBD" "d");
}

TEST(Envelope, ThrottledNeverReadsTheBody) {
    auto r = parse_api_answer(answer(509, R"({"status":true})", {{"Retry-After", "7"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Throttled);
    EXPECT_EQ(r.error().retry_after_secs(), 7u);
}

TEST(Envelope, RetryAfterReading) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t secs;
    };
    const Case cases[] = {
        {" 120 ", 120}, {"+30", 30}, {"0", 0}, {"\t5\t", 5}, {"-5", 3600}, {"1.5", 3600}, {"120s", 3600},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 3600}, {"", 3600}, {"+", 3600}, {"1\x80", 3600},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 3600}, {std::nullopt, 3600},
    };
    for (const auto& c : cases) {
        http::Headers h;
        if (c.value) h.push_back({"retry-after", *c.value});
        EXPECT_EQ(retry_after_seconds(h), c.secs) << (c.value ? *c.value : "<none>");
    }
}

TEST(Envelope, DataAndStatusFalse) {
    EXPECT_EQ(envelope_data(Json::parse(R"({"status":true})")), Json(nullptr));
    EXPECT_EQ(envelope_data(Json::parse(R"({"data":[1]})")), Json::parse("[1]"));
    EXPECT_TRUE(envelope_status_false(Json::parse(R"({"status":false})")));
    EXPECT_FALSE(envelope_status_false(Json::parse(R"({"status":0})")));
}

}  // namespace
}  // namespace zv
