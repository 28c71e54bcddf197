// Judging the answer to the archive-address request.
#include <gtest/gtest.h>

#include "download/transfer.h"

namespace zv {
namespace {

// Sets only status, body and headers; every other field keeps its default.
http::Response answer(long status, std::string body = {}, http::Headers headers = {}) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// When address is set, the call must succeed with exactly that string. Otherwise kind, message
// and, for Throttled rows, retry_after describe the expected error.
struct AddressCase {
    const char* name;
    http::Response response;
    std::optional<std::string> address;  // the file address, or:
    AppError::Kind kind = AppError::Kind::Api;
    std::string message;
    std::uint64_t retry_after = 0;
};

// gtest uses PrintTo to show a failing parameter, so only the row's name is printed, not the bytes
// of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ArchiveAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ArchiveAddress, Judges) {
    const auto& c = GetParam();
    auto r = archive_address_from(c.response);
    if (c.address) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, *c.address);
        return;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    // retry_after is compared only on Throttled rows; the other rows leave it 0 and it goes
    // unchecked.
    if (c.kind == AppError::Kind::Throttled) EXPECT_EQ(r.error().retry_after_secs(), c.retry_after);
}

const char* kNoAddress = "Brak adresu pliku w odpowiedzi serwera.";

// The rows fix the rules. A redirect hands back its Location byte for byte, even when empty, but a
// byte of 0x80 or above or a CR gives kNoAddress. A 509 trims the spaces around Retry-After, or
// waits 3600 seconds when the header is absent. 404 and 403 are Terminal, and 404 uses the
// service's error text. A 200 and a second 401 count as Api errors. The final lambda names each
// instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveAddress,
    ::testing::Values(
        AddressCase{"redirect", answer(302, "", {{"Location", "https://files.example/a.zip?x=1\t"}}),
                    std::string("https://files.example/a.zip?x=1\t")},
        AddressCase{"redirect_empty_location_is_the_file_requests_problem", answer(301, "", {{"Location", ""}}),
                    std::string("")},
        AddressCase{"redirect_without_location", answer(302), std::nullopt, AppError::Kind::Api, kNoAddress},
        AddressCase{"location_with_high_byte", answer(302, "", {{"Location", "https://f/\x80.zip"}}), std::nullopt,
                    AppError::Kind::Api, kNoAddress},
        AddressCase{"location_with_control_byte", answer(307, "", {{"Location", "https://f/\r.zip"}}), std::nullopt,
                    AppError::Kind::Api, kNoAddress},
        AddressCase{"not_found_with_service_text", answer(404, R"({"status":false,"error":"Brak pliku"})"),
                    std::nullopt, AppError::Kind::Terminal, "Brak pliku"},
        AddressCase{"forbidden_accepted_answer", answer(403, R"({"status":true})"), std::nullopt,
                    AppError::Kind::Terminal, "Plik archiwum nie jest dostępny."},
        AddressCase{"throttled", answer(509, "", {{"Retry-After", " 120 "}}), std::nullopt, AppError::Kind::Throttled,
                    "Limit prób pobierania tego pliku został przekroczony.", 120},
        AddressCase{"throttled_without_wait", answer(509), std::nullopt, AppError::Kind::Throttled,
                    "Limit prób pobierania tego pliku został przekroczony.", 3600},
        AddressCase{"accepted_200_is_unexpected", answer(200, R"({"status":true,"data":null})"), std::nullopt,
                    AppError::Kind::Api, "Nieoczekiwana odpowiedź serwera przy pobieraniu pliku."},
        // After one renewal a second 401 is judged like any other answer.
        AddressCase{"second_unauthorized", answer(401, R"({"status":false,"error":"Unauthorized"})"), std::nullopt,
                    AppError::Kind::Api, "Unauthorized"},
        AddressCase{"server_error_page", answer(502, "<html>"), std::nullopt, AppError::Kind::Api,
                    "Nieprawidłowa odpowiedź serwera (HTTP 502)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv

#include "platform/reveal.h"

namespace zv {
namespace {

// Letters, dots and slashes stay as they are. Spaces, quotes, brackets, commas and each UTF-8 byte
// of a non-ASCII letter become %XX, so ó turns into %C3%B3.
TEST(Reveal, FileAddressEscapesEverythingButPlainCharacters) {
    EXPECT_EQ(platform::file_uri("/home/ala/Pobrane/Wesele Nowaków/a'b.zip"),
              "file:///home/ala/Pobrane/Wesele%20Nowak%C3%B3w/a%27b.zip");
    EXPECT_EQ(platform::file_uri("/x/[1],\"q\".zip"), "file:///x/%5B1%5D%2C%22q%22.zip");
}

}  // namespace
}  // namespace zv
