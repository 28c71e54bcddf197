// The card cache against the stand-in service: what is fetched, kept,
// refused and logged, and that side-by-side fetches of one card stay whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "utf8.h"
#include "print/print_fixture.h"
#include "summary/card_cache.h"
#include "summary/card_name.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::PrintFixture;

// Warnings from the card cache start with this prefix; tests compare only the log lines that start
// with it, so an empty result means no warning was logged.
const std::string kWarn = "WARN zv_downloader_lib::summary: ";

// Each test fetches through the fixture's folder and client; refresh defaults to false, so an
// existing card file is used without a request.
class CardCache : public PrintFixture {
protected:
    std::filesystem::path card_of(const std::string& id) { return card_file_path(dir_.path(), id); }
    Result<std::filesystem::path> fetch(const std::string& id, bool refresh = false) {
        return fetch_card_pdf(dir_.path(), id, refresh, *ctx_.api);
    }
};

TEST_F(CardCache, DownloadsTheCardOnceAndThenServesItFromTheCache) {
    add_order("1001");
    // The cache folder does not exist before the first fetch, so fetching must create it.
    EXPECT_FALSE(std::filesystem::exists(card_cache_dir(dir_.path())));

    auto first = fetch("1001");
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value(), dir_.path() / "summaries" / "1001.pdf");
    EXPECT_EQ(test::read_file(first.value()), fake::make_card_pdf("1001"));
    // No partial file is left next to the card after a fetch succeeds.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "summaries" / "1001.pdf.part"));

    auto again = fetch("1001");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
    // Two fetches but one request: the second answer came from the file on disk.
    EXPECT_EQ(card_requests("1001"), 1u);
    EXPECT_TRUE(log_.starting_with(kWarn).empty());
}

TEST_F(CardCache, ACachedFileIsUsedWhateverItHoldsAndWithoutASession) {
    // Any file at the card's path counts as a card, even an empty one.
    test::write_file(card_of("1002"), "");  // empty, damaged: still the cached card
    ctx_.api->clear_session();
    auto r = fetch("1002");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), card_of("1002"));
    // No request was sent, so the cleared session was never needed.
    EXPECT_EQ(card_requests("1002"), 0u);
}

TEST_F(CardCache, AFolderWithTheCardsNameIsNoCard) {
    add_order("1003");
    // A directory where the card file should be is not taken as a cached card: the fetch still
    // sends its request and then fails with an Io error.
    std::filesystem::create_directories(card_of("1003"));
    auto r = fetch("1003");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(card_requests("1003"), 1u);
}

TEST_F(CardCache, RefreshDownloadsAgainAndAFailureKeepsTheOldCard) {
    add_order("1004");
    test::write_file(card_of("1004"), "%PDF-old card");
    // The next two requests for this card get 500. The first refresh spends both on its two
    // attempts and fails. The second refresh then gets the PDF, so 2 + 1 = 3 requests in all.
    service_.add_fault(fake::card_status("1004", 500, 2));
    auto failed = fetch("1004", true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Serwer zwrócił błąd 500 przy pobieraniu dokumentu.");
    // A failed refresh leaves the old card file untouched.
    EXPECT_EQ(test::read_file(card_of("1004")), "%PDF-old card");

    auto fresh = fetch("1004", true);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_EQ(test::read_file(card_of("1004")), fake::make_card_pdf("1004"));
    EXPECT_EQ(card_requests("1004"), 3u);
}

// Ids travel as one percent-encoded path segment, and ids that lose
// characters in the file name still get cards of their own.
TEST_F(CardCache, OddIdsReachTheServiceWholeAndKeepTheirOwnFiles) {
    // These ids hold a slash, a dash, a parent-folder step, a space, a non-ASCII letter and a
    // question mark.
    for (const std::string id : {"A-17/b", "A17b", "-", "../x", "zam ówienie?1"}) add_order(id);
    for (const std::string id : {"A-17/b", "A17b", "-", "../x", "zam ówienie?1"}) {
        auto r = fetch(id);
        ASSERT_TRUE(r.ok()) << id << ": " << r.error().message();
        // Every card stays directly in the summaries folder, "../x" included.
        EXPECT_EQ(r.value().parent_path(), dir_.path() / "summaries") << id;
        EXPECT_EQ(r.value().filename().string(), card_file_name(id)) << id;
        EXPECT_EQ(test::read_file(r.value()), fake::make_card_pdf(id)) << id;
        EXPECT_EQ(card_requests(id), 1u) << id;
    }
    // Dropping characters alone would map both ids to one file name; these names differ.
    EXPECT_NE(card_file_name("A-17/b"), card_file_name("A17b"));
}

// One row of the failure table: what the service does, the answer expected, the warnings in order,
// the card requests counted, and the session renewals the client sent.
struct FailureCase {
    const char* what;
    std::function<void(fake::FakeService&, ApiClient&)> script;
    bool ok;
    std::string message;                 // when not ok
    std::vector<std::string> warnings;   // the Warn lines, in order
    std::size_t card_requests;
    std::uint64_t renewals;
    // The test checks this by timing: a fetch with the pause takes at least one second, one
    // without it takes less.
    bool took_the_pause;  // the second attempt came a second after the first
};

// Test names show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

// Runs CardCache's fixture once for each row of the table below.
class CardFailures : public CardCache, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CardFailures, AnswerLogAndRequestsAsTheTableSays) {
    const FailureCase& c = GetParam();
    add_order("2001");
    c.script(service_, *ctx_.api);
    // Only the fetch is timed, not the row's set-up script.
    const auto started = std::chrono::steady_clock::now();
    auto r = fetch("2001");
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? r.value().string() : r.error().message());
    if (c.ok) {
        EXPECT_EQ(test::read_file(r.value()), fake::make_card_pdf("2001")) << c.what;
    } else {
        EXPECT_EQ(r.error().message(), c.message) << c.what;
        // A failed fetch leaves no card file behind.
        EXPECT_FALSE(std::filesystem::exists(card_of("2001"))) << c.what;
    }
    std::vector<std::string> expected_warnings;
    for (const auto& w : c.warnings) expected_warnings.push_back(kWarn + w);
    EXPECT_EQ(log_.starting_with(kWarn), expected_warnings) << c.what;
    EXPECT_EQ(card_requests("2001"), c.card_requests) << c.what;
    EXPECT_EQ(ctx_.api->renewals_sent(), c.renewals) << c.what;
    if (c.took_the_pause) {
        EXPECT_GE(took, 1s) << c.what;
    } else {
        EXPECT_LT(took, 1s) << c.what;
    }
}

// The preview the error message should carry for the HTML page: its first 200 bytes with line
// breaks and tabs dropped, then read as lossy UTF-8.
const std::string kHtmlPreview = [] {
    // The page's first 200 bytes, without its line breaks and tabs.
    std::string head = std::string(fake::kCardHtmlPage).substr(0, 200);
    std::string out;
    for (char ch : head)
        if (ch != '\n' && ch != '\t') out.push_back(ch);
    // Lossy reading turns a character cut at the 200-byte mark into a replacement character, as
    // the PdfBody cases show.
    return utf8_lossy(out);
}();

// Counts per row, traced: a single 401 costs one renewal and one retry, so 2 requests and no
// pause. Four 401s give attempt 1 as 401, renewal, 401, then the pause, then attempt 2 the same
// way: 4 requests, 2 renewals, 2 warnings. Cases are named by their index.
INSTANTIATE_TEST_SUITE_P(
    Table, CardFailures,
    ::testing::Values(
        FailureCase{"an HTML page both times",
                    [](fake::FakeService& service, ApiClient& api) { service.add_fault(fake::card_html_instead_of_pdf("2001", 2)); },
                    false,
                    "Serwer nie zwrócił poprawnego PDF. Odpowiedź: " + kHtmlPreview,
                    {"Karta 2001, próba 1: Serwer nie zwrócił poprawnego PDF. Odpowiedź: " + kHtmlPreview,
                     "Karta 2001, próba 2: Serwer nie zwrócił poprawnego PDF. Odpowiedź: " + kHtmlPreview},
                    2, 0, true},
        FailureCase{"500, then the PDF",
                    [](fake::FakeService& service, ApiClient& api) { service.add_fault(fake::card_status("2001", 500)); },
                    true,
                    "",
                    {"Karta 2001, próba 1: Serwer zwrócił błąd 500 przy pobieraniu dokumentu."},
                    2, 0, true},
        FailureCase{"401, renewal, then the PDF",
                    [](fake::FakeService& service, ApiClient& api) { service.add_fault(fake::card_unauthorized("2001")); }, true, "", {}, 2, 1,
                    false},
        FailureCase{"401 again after each renewal",
                    [](fake::FakeService& service, ApiClient& api) { service.add_fault(fake::card_unauthorized("2001", 4)); },
                    false,
                    "Serwer zwrócił błąd 401 przy pobieraniu dokumentu.",
                    {"Karta 2001, próba 1: Serwer zwrócił błąd 401 przy pobieraniu dokumentu.",
                     "Karta 2001, próba 2: Serwer zwrócił błąd 401 przy pobieraniu dokumentu."},
                    4, 2, true},
        FailureCase{"401 and the service refuses the renewal: the session is gone",
                    [](fake::FakeService& service, ApiClient& api) {
                        // A single 401, and then the renewal is refused. That is 1 request and 1
                        // renewal sent, with no warning and no second attempt.
                        service.add_fault(fake::card_unauthorized("2001"));
                        service.revoke_refresh_tokens();
                    },
                    false, "Sesja wygasła. Zaloguj się ponownie.", {}, 1, 1, false},
        FailureCase{"no session at all", [](fake::FakeService& service, ApiClient& api) { api.clear_session(); }, false,
                    "Sesja wygasła. Zaloguj się ponownie.", {}, 0, 0, false},
        FailureCase{"a card past 16 MiB both times",
                    [](fake::FakeService& service, ApiClient& api) {
                        // The body starts with "%PDF-" and so passes the magic check. The 16 << 20
                        // spaces alone fill 16 MiB, and with the five-byte prefix it exceeds that
                        // limit. It is served for both attempts.
                        auto huge = fake::card_html_instead_of_pdf("2001", 2, "%PDF-" + std::string(16u << 20, ' '));
                        service.add_fault(huge);
                    },
                    false,
                    "Karta zamówienia jest zbyt duża (ponad 16 MiB).",
                    {"Karta 2001, próba 1: Karta zamówienia jest zbyt duża (ponad 16 MiB).",
                     "Karta 2001, próba 2: Karta zamówienia jest zbyt duża (ponad 16 MiB)."},
                    2, 0, true},
        FailureCase{"a redirect is not followed",
                    [](fake::FakeService& service, ApiClient& api) { service.add_fault(fake::card_status("2001", 302, 2)); },
                    false,
                    "Serwer zwrócił błąd 302 przy pobieraniu dokumentu.",
                    {"Karta 2001, próba 1: Serwer zwrócił błąd 302 przy pobieraniu dokumentu.",
                     "Karta 2001, próba 2: Serwer zwrócił błąd 302 przy pobieraniu dokumentu."},
                    2, 0, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A refused renewal leaves the client without a session and sends exactly one auth-expired event.
TEST_F(CardCache, TheSessionGoneSendsAuthExpiredOnce) {
    add_order("2002");
    service_.add_fault(fake::card_unauthorized("2002"));
    service_.revoke_refresh_tokens();
    auto r = fetch("2002");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::AuthExpired);
    EXPECT_FALSE(ctx_.api->has_session());
    EXPECT_EQ(events("auth-expired").size(), 1u);
}

// A service that stops answering cannot hold the card (and every print
// behind it) for good: each exchange has a time limit.
TEST_F(CardCache, AStalledAnswerEndsAtTheClientsTimeLimit) {
    add_order("2003");
    // A client whose exchanges end after 1.5 seconds.
    ctx_.api = make_client(1500ms);
    sign_in();
    fake::FaultRule stall;
    stall.path = fake::card_request_path("2003");
    stall.fault = fake::Fault::Stall;
    stall.stall = 20s;
    // Both attempts stall. Each ends at 1.5 s, so together with the one-second pause the fetch
    // takes about 4 s, while 20 s stalls unbounded would take over 40 s.
    stall.times = 2;
    service_.add_fault(stall);
    const auto started = std::chrono::steady_clock::now();
    auto r = fetch("2003");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Each timed-out attempt logs one warning.
    EXPECT_EQ(log_.starting_with(kWarn).size(), 2u);
}

// Without one card lock, two fetches could rename each other's partial file
// away (the second rename then fails) or publish a half-written card.
TEST_F(CardCache, SideBySideFetchesOfOneCardStayWhole) {
    add_order("3001");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads each refresh the same card five times: forty overlapping fetches.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto r = fetch("3001", true);
                // A fetch counts as failed if it errs or reads back anything but the whole card.
                if (!r.ok() || test::read_file(r.value()) != fake::make_card_pdf("3001")) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::read_file(card_of("3001")), fake::make_card_pdf("3001"));
}

struct BodyCase {
    const char* what;
    std::string body;
    bool pdf;
    std::string preview;
};

// Checks ensure_pdf_body on its own: which bodies pass and what preview a refused one carries.
TEST(PdfBody, OnlyAPdfPassesAndThePreviewIsCleaned) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    std::string cut(199, 'a');
    // 199 bytes plus this two-byte character put the cut at byte 200 inside it, so the preview
    // keeps 199 'a's and one replacement character.
    cut += "\xC5\x82";  // the 200th byte opens a two-byte character
    cut += std::string(99, 'b');
    // The magic check is case-sensitive and needs all five bytes. CR, LF, tab, DEL and the C1
    // character U+0085 are dropped from the preview, while the no-break space U+00A0 is kept.
    const std::vector<BodyCase> cases = {
        {"exactly the magic", "%PDF-", true, ""},
        {"a PDF", fake::make_card_pdf("1"), true, ""},
        {"lower case", "%pdf-1.4", false, "%pdf-1.4"},
        {"four bytes", "%PDF", false, "%PDF"},
        {"empty", "", false, ""},
        {"character cut at 200 bytes", cut, false, std::string(199, 'a') + r},
        {"control characters, C1 included", "a\r\nb\tc\x7F" "d\xC2\x85" "e\xC2\xA0" "f", false, "abcde\xC2\xA0" "f"},
        {"invalid bytes become replacements", "x\xFFy", false, "x" + r + "y"},
    };
    for (const auto& c : cases) {
        const Status s = ensure_pdf_body(c.body);
        ASSERT_EQ(s.ok(), c.pdf) << c.what;
        if (!c.pdf) {
            // Any refused body is an Api error whose message is the fixed prefix plus the cleaned
            // preview; an empty body gives an empty preview.
            EXPECT_EQ(s.error().kind(), AppError::Kind::Api) << c.what;
            EXPECT_EQ(s.error().message(), "Serwer nie zwrócił poprawnego PDF. Odpowiedź: " + c.preview) << c.what;
        }
    }
}

}  // namespace
}  // namespace zv
