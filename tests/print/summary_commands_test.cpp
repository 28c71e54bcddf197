// "open_summary_pdf" and "fetch_summary_pdf": the age check, the cache, the
// record of the opened card, and opening through GIO's default handler for
// PDF files (a desktop entry of the test's own, found through the XDG folders).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "commands/summary.h"
#include "platform/opener.h"
#include "print/print_fixture.h"
#include "summary/card_cache.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Builds on test::PrintFixture and adds a private desktop. A shell script is registered through
// XDG data and config folders as the default handler for application/pdf, and it appends every
// path it is asked to open to a log file.
class SummaryCommands : public test::PrintFixture {
protected:
    // The base SetUp runs first. The desktop entry and mimeapps.list are then written before the
    // XDG variables point at them. setenv overwrites any inherited values. XDG_DATA_DIRS keeps
    // /usr/share after the test's own data folder.
    void SetUp() override {
        PrintFixture::SetUp();
        // A desktop of our own: one application handles PDF files and
        // writes down what it was asked to open.
        opened_log_ = desktop_ / "opened.txt";
        viewer_ = desktop_ / "viewer.sh";
        // The script appends its first argument and a line feed to the log; the log path is
        // single-quoted inside the script.
        test::write_script(viewer_, "printf '%s\\n' \"$1\" >> '" + opened_log_.string() + "'");
        install_handler(viewer_.string());
        test::write_file(desktop_ / "config" / "mimeapps.list",
                         "[Default Applications]\napplication/pdf=zv-test-viewer.desktop\n");
        ::setenv("XDG_DATA_HOME", (desktop_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (desktop_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((desktop_ / "data").string() + ":/usr/share").c_str(), 1);
    }
    // Writes or rewrites the desktop entry. %f in Exec passes the file path as the script's
    // argument. A test calls this again to point Exec at a program that does not exist.
    void install_handler(const std::string& exec) {
        test::write_file(desktop_ / "data" / "applications" / "zv-test-viewer.desktop",
                         "[Desktop Entry]\nType=Application\nName=Card viewer\nExec=" + exec +
                             " %f\nMimeType=application/pdf;\n");
    }
    // What the viewer was asked to open, waiting (bounded) for `count` lines.
    std::vector<std::string> opened(std::size_t count) {
        // The viewer is started without the caller waiting, so the log is re-read every 50 ms.
        // After 10 s the lines gathered so far are returned, and a short result fails the
        // comparison instead of hanging. A log not yet written reads as empty.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines.clear();
            std::istringstream in(test::read_file(opened_log_));
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(50ms);
        }
        return lines;
    }
    std::string saved_path(const std::string& id) {
        return query("SELECT card_pdf_path FROM local_meta WHERE order_id = '" + id + "'");
    }

    // Removed by TempDir's destructor when the fixture ends.
    test::TempDir desktop_;
    std::filesystem::path opened_log_, viewer_;
};

// A successful open answers a null value, passes the card's cache path to the viewer, and records
// that path in local_meta.
TEST_F(SummaryCommands, OpenFetchesOpensWithTheDefaultProgramAndRemembersThePath) {
    add_order("1101");
    sync();
    auto r = open_summary_pdf(*app_, ctx_, "1101");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r.value().is_null());
    const std::string card = card_file_path(dir_.path(), "1101").string();
    EXPECT_EQ(opened(1), std::vector<std::string>{card});
    EXPECT_EQ(saved_path("1101"), card);

    // Again: the cached card, opened again, the same path written again.
    ASSERT_TRUE(open_summary_pdf(*app_, ctx_, "1101").ok());
    // card_requests staying at 1 shows the second open used the cached card instead of the
    // service.
    EXPECT_EQ(opened(2), (std::vector<std::string>{card, card}));
    EXPECT_EQ(card_requests("1101"), 1u);

    // fetch without refresh answers the recorded path without a request.
    auto fetched = fetch_summary_pdf(*app_, ctx_, "1101", false);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched->to_json().dump(), Json({{"path", card}}).dump());
    EXPECT_EQ(card_requests("1101"), 1u);
}

// The order is added but not synced, so the store does not hold it; the open still goes through
// and records the path.
TEST_F(SummaryCommands, AnOrderTheStoreDoesNotHoldPassesTheAgeCheck) {
    add_order("1102");  // on the service only
    ASSERT_TRUE(open_summary_pdf(*app_, ctx_, "1102").ok());
    EXPECT_EQ(saved_path("1102"), card_file_path(dir_.path(), "1102").string());
}

// 28 days is 2419200 s. As the test uses the second argument, 1103 is 60 s past that and 1104 is
// one hour under it.
TEST_F(SummaryCommands, OrdersPastTwentyEightDaysAreRefusedBeforeAnyWork) {
    add_order("1103", 28 * 86400 + 60);
    add_order("1104", 27 * 86400 + 23 * 3600);
    sync();
    test::write_file(card_file_path(dir_.path(), "1103"), "%PDF-cached");
    auto opened_old = open_summary_pdf(*app_, ctx_, "1103");
    auto fetched_old = fetch_summary_pdf(*app_, ctx_, "1103", true);
    // The open and the fetch with refresh give the same error. A cached file does not help; no
    // request is made, the cache file is left untouched and nothing is recorded.
    for (const AppError& e : {opened_old.error(), fetched_old.error()}) {
        EXPECT_EQ(e.to_json().dump(),
                  R"({"code":"other","message":"Karta zamówienia nie jest już dostępna (minęło 28 dni od złożenia)."})");
    }
    EXPECT_EQ(card_requests("1103"), 0u);
    EXPECT_EQ(test::read_file(card_file_path(dir_.path(), "1103")), "%PDF-cached");
    EXPECT_EQ(saved_path("1103"), "<none>");
    EXPECT_TRUE(fetch_summary_pdf(*app_, ctx_, "1104", false).ok());
}

// With refresh, a new copy is downloaded and replaces the old cached bytes, but nothing is written
// to local_meta.
TEST_F(SummaryCommands, RefreshDownloadsAgainAndRecordsNothing) {
    add_order("1105");
    sync();
    test::write_file(card_file_path(dir_.path(), "1105"), "%PDF-old");
    auto r = fetch_summary_pdf(*app_, ctx_, "1105", true);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(test::read_file(r->path), fake::make_card_pdf("1105"));
    EXPECT_EQ(saved_path("1105"), "<none>");
}

// After one good open, the handler is pointed at a missing program. The error carries gio's text
// in the same "<program> … " form run_process uses. The card file and the earlier record both
// stay.
TEST_F(SummaryCommands, AFailedOpenKeepsTheCardAndThePreviousRecord) {
    add_order("1106");
    sync();
    ASSERT_TRUE(open_summary_pdf(*app_, ctx_, "1106").ok());
    const std::string before = saved_path("1106");
    install_handler((desktop_ / "no-such-viewer").string());
    auto r = open_summary_pdf(*app_, ctx_, "1106");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
    // GIO's own text, naming the file it could not open.
    EXPECT_TRUE(r.error().message().starts_with("gio zakończył się błędem: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("1106.pdf"), std::string::npos) << r.error().message();
    EXPECT_TRUE(std::filesystem::exists(card_file_path(dir_.path(), "1106")));
    EXPECT_EQ(saved_path("1106"), before);
}

// Once 1107 is cached, clearing the session still lets it open and fetch. Fetching the uncached
// 1108, or 1107 with refresh, needs the service and fails with auth_expired.
TEST_F(SummaryCommands, WithoutASessionOnlyCachedCardsAreAnswered) {
    add_order("1107");
    add_order("1108");
    sync();
    ASSERT_TRUE(fetch_summary_pdf(*app_, ctx_, "1107", false).ok());
    ctx_.api->clear_session();
    EXPECT_TRUE(open_summary_pdf(*app_, ctx_, "1107").ok());
    EXPECT_TRUE(fetch_summary_pdf(*app_, ctx_, "1107", false).ok());
    // false picks 1108 without refresh; true picks 1107 with refresh.
    for (bool refresh : {false, true}) {
        auto r = fetch_summary_pdf(*app_, ctx_, refresh ? "1107" : "1108", refresh);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_json().dump(), R"({"code":"auth_expired","message":"Sesja wygasła. Zaloguj się ponownie."})");
    }
}

// The failure's own text, "unknown path", is passed through under code "other".
TEST_F(SummaryCommands, AnUnresolvableDataFolderIsAnError) {
    app_->set_data_dir_failure(true);
    auto r = fetch_summary_pdf(*app_, ctx_, "1109", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_json().dump(), R"({"code":"other","message":"unknown path"})");
}

// The system error text is returned for a missing path.
TEST(Opener, AMissingFileIsRefusedBeforeAnyProgramRuns) {
    const Status s = platform::open_path("/zv-no-such-folder/card.pdf");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_json().dump(), R"({"code":"other","message":"No such file or directory"})");
}

}  // namespace
}  // namespace zv
