// The print pass and "print_cards" over a real database, the stand-in
// service and either real CUPS or a backend that records what it was given.
#include <gtest/gtest.h>

#include <unistd.h>

#include "commands/print.h"
#include "commands/settings.h"
#include "print/cups_fixture.h"
#include "print/print_fixture.h"
#include "print/print_jobs.h"
#include "print/print_service.h"
#include "summary/card_cache.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Remembers every file it was asked to print (its bytes) and can fail.
class RecordingBackend : public platform::PrintBackend {
public:
    // Each call first stores the printer name and the file's bytes under the lock, so an attempt
    // is recorded even when it then fails. The lock is released before after_print_ runs, so a
    // hook may call printed() without blocking on the non-recursive mutex.
    Status print_file(const std::string& printer, const std::filesystem::path& file) const override {
        {
            std::lock_guard lk(m_);
            printed_.push_back({printer, test::read_file(file)});
        }
        // The hook runs after the print but before the status is returned. This lets a test change
        // settings or end the session while a pass is part way through its queue.
        if (after_print_) after_print_();
        // A failing call has still been recorded, so printed() counts refused attempts too. The
        // failed-order test relies on this: one refused print plus one asked-for print gives two
        // entries.
        if (fail_) return AppError::other("drukarka odmówiła");
        return {};
    }
    // Set from the test thread between passes. A hook may set it to nullptr from inside itself so
    // that it fires only once.
    std::function<void()> after_print_;
    // Returns a copy taken under the lock, so a test can inspect it while a print loop thread
    // keeps appending.
    std::vector<std::pair<std::string, std::string>> printed() const {
        std::lock_guard lk(m_);
        return printed_;
    }
    void fail(bool f) { fail_ = f; }

private:
    mutable std::mutex m_;
    // Mutable because print_file is const in the backend interface, yet it must append.
    mutable std::vector<std::pair<std::string, std::string>> printed_;
    // Atomic so that fail() on the test thread and print_file on a print loop thread may overlap.
    std::atomic<bool> fail_{false};
};

class PrintServiceTest : public test::PrintFixture {
protected:
    // Builds a whole new print service from the fixture's app handle, settings, client and
    // database. Any queue or failed set held by the earlier service is dropped with it.
    void use_backend(std::shared_ptr<platform::PrintBackend> backend) {
        ctx_.print = std::make_shared<PrintService>(app_, ctx_.settings, ctx_.api, ctx_.db, std::move(backend));
    }
    // Every test starts with printing enabled on a named printer and the recording backend. The
    // CUPS tests replace both the backend and the printer name.
    void SetUp() override {
        PrintFixture::SetUp();
        use_backend(recorder_);
        patch_settings({{"printingEnabled", true}, {"printerName", "Biuro"}});
    }
    // "update_settings" turning "autoPrint" on: stored orders stop qualifying.
    void switch_auto_print_on() {
        // The reset must finish (wait()) before autoPrint is switched on, so stored orders lose
        // eligibility first. Only orders brought by a later sync then qualify, as the auto-print
        // test shows.
        auto reset = reset_print_eligible_db(ctx_.db).wait();
        ASSERT_TRUE(reset.ok()) << reset.error().message();
        patch_settings({{"autoPrint", true}});
    }
    // Runs one print pass synchronously on the test thread and fails the test on an error status.
    void pass() {
        auto st = print_pass(*ctx_.print);
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    std::string printed_at(const std::string& id) {
        // The stamp is compared as text. The force test relies on a later print giving a string
        // that compares greater.
        return query("SELECT card_printed_at FROM local_meta WHERE order_id = '" + id + "'");
    }
    // An id no other test process uses (the CUPS output folder is shared).
    static std::string unique_id(const std::string& tag) { return "zv" + tag + std::to_string(::getpid()); }

    // Shared with the service through use_backend, so the test reads exactly what the service sent
    // to print.
    std::shared_ptr<RecordingBackend> recorder_ = std::make_shared<RecordingBackend>();
};

TEST_F(PrintServiceTest, AManualRequestPrintsOnCupsAndIsRecorded) {
    ZV_REQUIRE_CUPS();
    const auto& printer = *test::cups_pdf_printer();
    // The real CUPS backend is installed before the printer name is patched to the fixture's CUPS
    // PDF printer.
    use_backend(platform::system_print_backend());
    patch_settings({{"printerName", printer.name}});
    const std::string id = unique_id("manual");
    add_order(id);
    sync();
    // A stale card path is stored before the pass. After a successful print the card file is gone
    // and this column reads NULL.
    exec("INSERT INTO local_meta(order_id, card_pdf_path) VALUES('" + id + "', '/old/path.pdf')");

    ctx_.print->queue_requested({id}, false);
    pass();

    auto done = events("print-completed");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload.dump(), Json({{"orderId", id}, {"orderName", "Zamówienie " + id}}).dump());
    EXPECT_TRUE(events("print-failed").empty());
    // A printed card is deleted from the card folder, unlike a failed one.
    EXPECT_FALSE(std::filesystem::exists(card_file_path(dir_.path(), id)));
    EXPECT_NE(printed_at(id), "NULL");
    EXPECT_EQ(query("SELECT card_pdf_path FROM local_meta WHERE order_id = '" + id + "'"), "NULL");
    EXPECT_EQ(log_.starting_with("INFO zv_downloader_lib::print: "),
              std::vector<std::string>{"INFO zv_downloader_lib::print: Karta " + id + " (Zamówienie " + id +
                                       ") wysłana na drukarkę „" + printer.name + "\""});
    // The CUPS PDF printer writes its output later, so the test waits up to 60 s for a file named
    // after the id. It then removes the file, because the output folder is shared between test
    // processes.
    auto pdf = test::wait_for_printed_pdf(printer.out_dir, id, 60s);
    ASSERT_TRUE(pdf) << "nothing printed to " << printer.out_dir;
    std::filesystem::remove(*pdf);
}

TEST_F(PrintServiceTest, AFailedPrintKeepsTheCardMarksTheOrderAndTellsThePage) {
    ZV_REQUIRE_CUPS();
    use_backend(platform::system_print_backend());
    // CUPS does not know this printer, so lp fails. Its error text, behind the launcher's prefix,
    // becomes both the event message and the log warning.
    patch_settings({{"printerName", "Zv-No-Such-Printer"}});
    const std::string id = unique_id("fail");
    add_order(id);
    sync();

    ctx_.print->queue_requested({id}, false);
    pass();

    const std::string message = "lp zakończył się błędem: lp: Error - The printer or class does not exist.";
    auto failed = events("print-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload.dump(),
              Json({{"orderId", id}, {"orderName", "Zamówienie " + id}, {"message", message}}).dump());
    // After a failure the downloaded card stays on disk and the id enters failed(); no printed
    // stamp is stored.
    EXPECT_TRUE(std::filesystem::exists(card_file_path(dir_.path(), id)));
    EXPECT_EQ(ctx_.print->failed(), std::set<std::string>{id});
    EXPECT_EQ(printed_at(id), "<none>");
    EXPECT_EQ(log_.starting_with("WARN zv_downloader_lib::print: "),
              std::vector<std::string>{"WARN zv_downloader_lib::print: Wydruk karty " + id + ": " + message});

    // The next attempt uses the cached card: no second download.
    use_backend(recorder_);
    // The new service starts with an empty failed set, so the request is accepted. The card file
    // left on disk is reused.
    ctx_.print->queue_requested({id}, false);
    pass();
    EXPECT_EQ(events("print-completed").size(), 1u);
    // One card request across both attempts proves the retry printed the cached file and did not
    // download it again.
    EXPECT_EQ(card_requests(id), 1u);
}

// Requests printing can no longer serve are dropped, and each says so.
TEST_F(PrintServiceTest, WithPrintingNotConfiguredThePassEmptiesTheQueueAndSaysWhy) {
    // Two unconfigured states are tried: printing switched off, and printing enabled with an empty
    // printer name.
    add_order("5001");
    sync();
    for (const Json& patch : {Json({{"printingEnabled", false}}), Json({{"printingEnabled", true}, {"printerName", ""}})}) {
        SCOPED_TRACE(patch.dump());
        app_->clear_events();
        // Each round first restores a working configuration so that the requests can be queued. It
        // then breaks the configuration before the pass.
        patch_settings({{"printingEnabled", true}, {"printerName", "Biuro"}});
        ctx_.print->queue_requested({"5001", "5002"}, true);
        // 5003 is only marked failed and never queued. The pass leaves failed marks alone, so it
        // is still there afterwards.
        ctx_.print->mark_failed("5003");
        patch_settings(patch);
        pass();
        EXPECT_TRUE(ctx_.print->queued().empty());
        EXPECT_EQ(ctx_.print->failed(), std::set<std::string>{"5003"});
        EXPECT_TRUE(events("print-completed").empty());
        std::vector<std::string> failed;
        for (const auto& e : events("print-failed")) failed.push_back(e.payload.dump());
        // Each queued id gets its own print-failed event, in queue order. 5002 was never synced,
        // so its name falls back to the id.
        EXPECT_EQ(failed, (std::vector<std::string>{
                              Json({{"orderId", "5001"}, {"orderName", "Zamówienie 5001"}, {"message", kPrintingNotConfigured}}).dump(),
                              Json({{"orderId", "5002"}, {"orderName", "5002"}, {"message", kPrintingNotConfigured}}).dump()}));
    }
    // Nothing reaches the backend in either round.
    EXPECT_TRUE(recorder_->printed().empty());
}

TEST_F(PrintServiceTest, PrintingSwitchedOffDuringAPassDropsTheRestAndSaysWhy) {
    for (const std::string id : {"5101", "5102", "5103"}) add_order(id);
    sync();
    // The hook switches printing off after the first print. Settings are therefore checked again
    // before each request: 5101 prints, while 5102 and 5103 each fail as not configured and the
    // queue ends empty.
    recorder_->after_print_ = [this] { patch_settings({{"printingEnabled", false}}); };
    ctx_.print->queue_requested({"5101", "5102", "5103"}, false);
    pass();
    EXPECT_EQ(recorder_->printed().size(), 1u);
    EXPECT_EQ(events("print-completed").size(), 1u);
    std::vector<std::string> failed;
    for (const auto& e : events("print-failed")) {
        failed.push_back(e.payload["orderId"]);
        EXPECT_EQ(e.payload["message"], kPrintingNotConfigured);
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"5102", "5103"}));
    EXPECT_TRUE(ctx_.print->queued().empty());
}

// The session ends part way through a pass (the service no longer accepts
// its tokens): the orders not printed yet are not failures. They wait, and
// print once a session is held again, automatic ones included.
TEST_F(PrintServiceTest, AnEndedSessionLeavesTheRestForTheNextPassWithASession) {
    // 5154 is synced before auto print is switched on, so it prints only because it is requested.
    // 5151 to 5153 arrive after the switch and become automatic candidates.
    add_order("5154");
    sync();
    switch_auto_print_on();
    for (const std::string id : {"5151", "5152", "5153"}) add_order(id);
    sync();
    ctx_.print->queue_requested({"5154"}, false);
    // The hook clears itself, then revokes both access and refresh tokens. The client therefore
    // loses its session after the first print and cannot renew it.
    recorder_->after_print_ = [this] {
        recorder_->after_print_ = nullptr;
        service_.revoke_access_tokens();
        service_.revoke_refresh_tokens();
    };
    pass();
    EXPECT_EQ(recorder_->printed().size(), 1u);
    EXPECT_FALSE(ctx_.api->has_session());
    EXPECT_TRUE(events("print-failed").empty());
    EXPECT_TRUE(ctx_.print->failed().empty());
    // 5154 printed before the session ended. The three automatic orders stay queued and are not
    // marked failed.
    EXPECT_EQ(ctx_.print->queued().size(), 3u);

    sign_in();
    pass();
    std::set<std::string> completed;
    // Events collect across both passes, so 5154's completion comes from the first pass and the
    // other three from the second.
    for (const auto& e : events("print-completed")) completed.insert(e.payload["orderId"]);
    EXPECT_EQ(completed, (std::set<std::string>{"5151", "5152", "5153", "5154"}));
    EXPECT_TRUE(events("print-failed").empty());
}

TEST_F(PrintServiceTest, AutomaticCandidatesSkipWaitingAndFailedOrders) {
    // 5201 waits with force and 5203 is marked failed before the automatic list arrives.
    ctx_.print->queue_requested({"5201"}, true);
    ctx_.print->mark_failed("5203");
    // Input 5201,5202,5203,5204,5202 gives only 5202 and 5204 appended. 5201 is already waiting
    // and keeps its force flag, 5203 is failed, and the second 5202 is a duplicate.
    ctx_.print->queue_automatic({"5201", "5202", "5203", "5204", "5202"});
    EXPECT_EQ(ctx_.print->queued(),
              (std::vector<PrintRequest>{{"5201", true}, {"5202", false}, {"5204", false}}));
}

TEST_F(PrintServiceTest, OnlyOrdersArrivingAfterAutoPrintWasSwitchedOnArePrintedAndOnlyOnce) {
    add_order("6001");
    sync();  // the first, full listing: never eligible
    switch_auto_print_on();
    add_order("6002");
    sync();  // a later listing: 6002 is new, so eligible
    // Two passes in a row show that a printed automatic order is not printed a second time.
    pass();
    pass();
    add_order("6003", 3600, "102");
    sync();
    pass();
    pass();

    std::vector<std::string> completed;
    for (const auto& e : events("print-completed")) completed.push_back(e.payload["orderId"]);
    EXPECT_EQ(completed, (std::vector<std::string>{"6002", "6003"}));
    EXPECT_EQ(recorder_->printed().size(), 2u);
    // 6001 came with the first, full listing and was never printed, so it has no stamp.
    EXPECT_EQ(printed_at("6001"), "<none>");
}

TEST_F(PrintServiceTest, AutomaticPrintingHonoursTheSelectedLicences) {
    sync();
    switch_auto_print_on();
    add_order("6101", 3600, "101");
    add_order("6102", 3600, "102");
    sync();
    // The licence selection changes after the sync, yet the pass skips 6101. The filter is
    // therefore applied when the pass picks candidates.
    patch_settings({{"selectedLicenses", {"102"}}});
    pass();
    ASSERT_EQ(events("print-completed").size(), 1u);
    EXPECT_EQ(events("print-completed")[0].payload["orderId"], "6102");
}

// The printed record may fail to be written (a full disk, a locked file);
// the card was printed all the same and must not come out again and again.
TEST_F(PrintServiceTest, ACardWhoseRecordCannotBeWrittenIsNotPrintedAgainAutomatically) {
    sync();
    switch_auto_print_on();
    add_order("6201");
    sync();
    // Both triggers abort every write to local_meta, so the printed stamp cannot be stored. The
    // three passes still give one print and one warning, so the service remembers the printed card
    // without the stored record.
    exec("CREATE TRIGGER no_meta_insert BEFORE INSERT ON local_meta BEGIN SELECT RAISE(ABORT, 'dysk pełny'); END");
    exec("CREATE TRIGGER no_meta_update BEFORE UPDATE ON local_meta BEGIN SELECT RAISE(ABORT, 'dysk pełny'); END");
    pass();
    pass();
    pass();
    EXPECT_EQ(recorder_->printed().size(), 1u);
    EXPECT_EQ(events("print-completed").size(), 1u);
    EXPECT_EQ(printed_at("6201"), "<none>");
    const auto warnings = log_.starting_with("WARN zv_downloader_lib::print: Zapis wydruku karty 6201: ");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(PrintServiceTest, AFailedOrderIsLeftOutAutomaticallyUntilAskedForAgain) {
    sync();
    switch_auto_print_on();
    add_order("6301");
    sync();
    // The first pass marks 6301 failed. The second pass leaves it out, so there is only one
    // failure event.
    recorder_->fail(true);
    pass();
    pass();
    EXPECT_EQ(events("print-failed").size(), 1u);
    EXPECT_EQ(events("print-failed")[0].payload["message"], "drukarka odmówiła");

    recorder_->fail(false);
    // Asking for a failed order through print_cards clears its failed mark and queues it.
    auto asked = print_cards(ctx_, {"6301"}, false);
    ASSERT_TRUE(asked.ok()) << asked.error().message();
    EXPECT_TRUE(ctx_.print->failed().empty());
    pass();
    EXPECT_EQ(events("print-completed").size(), 1u);
    EXPECT_EQ(recorder_->printed().size(), 2u);  // the failed attempt (never retried by itself), the asked one
}

TEST_F(PrintServiceTest, ForceReprintsAndWithoutItAPrintedCardIsDropped) {
    add_order("6401");
    sync();
    ctx_.print->queue_requested({"6401"}, false);
    pass();
    const std::string first = printed_at("6401");
    ASSERT_NE(first, "<none>");

    // Without force, a card that was already printed is dropped and the backend is not called.
    ctx_.print->queue_requested({"6401"}, false);
    pass();
    EXPECT_EQ(recorder_->printed().size(), 1u);

    // The wait lets the new stamp move past the first one, so the comparison below can see it
    // grow.
    std::this_thread::sleep_for(1100ms);
    ctx_.print->queue_requested({"6401"}, true);
    pass();
    EXPECT_EQ(recorder_->printed().size(), 2u);
    EXPECT_GT(printed_at("6401"), first);
    EXPECT_EQ(card_requests("6401"), 2u);  // the printed card was deleted, so fetched again
}

TEST_F(PrintServiceTest, TheNameFallsBackToTheId) {
    // Queued before the order exists on the service and with no sync, so the store has no name and
    // the event carries the id as the name.
    ctx_.print->queue_requested({"7001"}, false);  // the service knows it, the store does not
    add_order("7001");
    pass();
    ASSERT_EQ(events("print-completed").size(), 1u);
    EXPECT_EQ(events("print-completed")[0].payload.dump(), R"({"orderId":"7001","orderName":"7001"})");
}

TEST_F(PrintServiceTest, PrintCardsSortsTheIdsAndQueuesThePrintableOnes) {
    add_order("8001");                                  // printable
    add_order("8002");                                  // printed before
    // 27 days 23 hours is 2,415,600 s, under the 28-day limit. 8004 at 28 days plus 60 s is
    // 2,419,260 s, past it.
    add_order("8003", 27 * 86400 + 23 * 3600);          // just within 28 days
    add_order("8004", 28 * 86400 + 60);                 // past the age limit
    add_order("8005");                                  // deleted on the service
    sync();
    exec("UPDATE orders SET deleted_at = '2026-01-01 00:00:00' WHERE id = '8005'");
    exec("INSERT INTO local_meta(order_id, card_printed_at) VALUES('8002', '2026-01-01 00:00:00')");
    // Both are marked failed. print_cards clears 8001's mark because it queues it; 8002 is skipped
    // as printed and stays failed.
    ctx_.print->mark_failed("8001");
    ctx_.print->mark_failed("8002");

    // The queued list repeats 8001 because the input does, but the queue holds it once. 8004 is
    // too old, 8005 is deleted and 9999 is unknown, so all three are reported as unavailable.
    auto r = print_cards(ctx_, {"8001", "8002", "8003", "8004", "8005", "9999", "8001"}, false);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->to_json().dump(),
              R"({"queued":["8001","8003","8001"],"skippedPrinted":["8002"],"skippedUnavailable":["8004","8005","9999"]})");
    EXPECT_EQ(ctx_.print->queued(), (std::vector<PrintRequest>{{"8001", false}, {"8003", false}}));
    EXPECT_EQ(ctx_.print->failed(), std::set<std::string>{"8002"});
    // A successful call leaves a wake permit for the print loop.
    EXPECT_TRUE(ctx_.print->wake->has_permit());

    // With force the printed one is queued with force; a waiting request keeps its own flag.
    auto forced = print_cards(ctx_, {"8002", "8001"}, true);
    ASSERT_TRUE(forced.ok());
    // Both ids are reported as queued, but only 8002 is added, with force. 8001 was already
    // waiting and keeps force false.
    EXPECT_EQ(forced->queued, (std::vector<std::string>{"8002", "8001"}));
    EXPECT_EQ(ctx_.print->queued(),
              (std::vector<PrintRequest>{{"8001", false}, {"8003", false}, {"8002", true}}));
}

TEST_F(PrintServiceTest, PrintCardsRefusesWhenPrintingIsNotConfigured) {
    for (const Json& patch : {Json({{"printingEnabled", false}}), Json({{"printingEnabled", true}, {"printerName", nullptr}}),
                              Json({{"printingEnabled", true}, {"printerName", ""}})}) {
        patch_settings(patch);
        // A zero wait takes any earlier permit, so has_permit being false afterwards shows the
        // refused call woke nothing.
        ctx_.print->wake->wait_for(0ms);
        auto r = print_cards(ctx_, {}, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_json().dump(),
                  R"({"code":"other","message":"Drukowanie nie jest skonfigurowane — wybierz drukarkę w Ustawieniach."})");
        EXPECT_FALSE(ctx_.print->wake->has_permit());
    }
    patch_settings({{"printingEnabled", true}, {"printerName", "Biuro"}});
    // An empty id list with printing configured succeeds with three empty lists and still wakes
    // the loop.
    auto empty = print_cards(ctx_, {}, false);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->to_json().dump(), R"({"queued":[],"skippedPrinted":[],"skippedUnavailable":[]})");
    EXPECT_TRUE(ctx_.print->wake->has_permit());
}

TEST_F(PrintServiceTest, TheCandidateQueryFailureEndsThePassAndKeepsTheQueue) {
    sync();
    switch_auto_print_on();
    ctx_.print->queue_requested({"9001"}, false);
    // Renaming the column makes the candidate query fail. The pass then returns a Db error without
    // touching the requested 9001.
    exec("ALTER TABLE orders RENAME COLUMN print_eligible TO print_flag");
    auto st = print_pass(*ctx_.print);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(ctx_.print->queued().size(), 1u);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Builds its own background service through start_print_service instead of using ctx_.print, so
// the loop thread runs the passes.
class PrintLoop : public test::PrintFixture {
protected:
    void SetUp() override {
        PrintFixture::SetUp();
        patch_settings({{"printingEnabled", true}, {"printerName", "Biuro"}});
    }
    std::shared_ptr<RecordingBackend> recorder_ = std::make_shared<RecordingBackend>();
};

TEST_F(PrintLoop, RunsWhenWokenOnlyWithASessionAndStopsAtShutdown) {
    add_order("9101");
    add_order("9102");
    sync();
    // The session is cleared before the service starts, so the first woken pass finds no session
    // and keeps the request queued.
    ctx_.api->clear_session();
    auto service = start_print_service(app_, ctx_.api, ctx_.db, ctx_.settings, recorder_);
    service->queue_requested({"9101"}, false);
    service->wake_up();
    // The woken pass is over and the loop waits again.
    for (int i = 0; i < 3000 && !service->wake->parked(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(service->wake->parked());
    EXPECT_TRUE(recorder_->printed().empty());  // no session: the request waits
    EXPECT_EQ(service->queued().size(), 1u);

    sign_in();
    service->wake_up();
    ASSERT_TRUE(app_->wait_event("print-completed", 10s));
    service->queue_requested({"9102"}, false);
    service->wake_up();
    // The predicate waits for 9102 in particular, because 9101's completion is already recorded.
    ASSERT_TRUE(app_->wait_event("print-completed", 10s, [](const Json& p) { return p["orderId"] == "9102"; }));
    EXPECT_EQ(recorder_->printed().size(), 2u);

    for (int i = 0; i < 3000 && !service->wake->parked(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(service->wake->parked());  // the loop waits for a wake-up
    // The check right after shutdown expects the loop to have stopped waiting, without any further
    // wake-up.
    app_->shutdown();  // the loop ends; later wake-ups start nothing
    EXPECT_FALSE(service->wake->parked()) << "the loop still waits for wake-ups after the shutdown";
    service->queue_requested({"9101"}, true);
    service->wake_up();
    // The permit stays unclaimed and the print count stays 2, showing that no pass ran after
    // shutdown.
    EXPECT_TRUE(service->wake->has_permit());  // nobody took the wake-up
    EXPECT_EQ(recorder_->printed().size(), 2u);
}

}  // namespace
}  // namespace zv
