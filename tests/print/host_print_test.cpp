// Printing as the page drives it: through the headless host (setup_app and
// the command table) against the stand-in order service and the real CUPS
// scheduler with its PDF printer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app_ctx.h"
#include "fake_service/fake_service_cards.h"
#include "host/headless_host.h"
#include "print/cups_fixture.h"
#include "print/print_service.h"
#include "print/temp_dir.h"
#include "summary/card_cache.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

class HostPrinting : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_CUPS();
        printer_ = *test::cups_pdf_printer();
        service_.start();
        // The session stays in memory: this test never reaches a desktop keyring.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        ::setenv("ZV_API_BASE", service_.api_base().c_str(), 1);
        host_ = std::make_unique<HeadlessHost>(dir_.path());
        auto started = host_->start();
        ASSERT_TRUE(started.ok()) << started.error().message();
    }
    void TearDown() override {
        if (host_) host_->stop();
        for (const auto& id : printed_ids_) {
            if (auto pdf = test::wait_for_printed_pdf(printer_.out_dir, id, 0s)) std::filesystem::remove(*pdf);
        }
    }

    // An id no other test process uses (the printer's folder is shared).
    std::string unique_id(const std::string& tag) { return "zvh" + tag + std::to_string(::getpid()); }

    void add_order(const std::string& id) {
        std::lock_guard lk(service_.state().m);
        fake::Order o;
        o.id = id;
        o.name = "Zamówienie " + id;
        o.created_unix = fake::now_unix() - 3600;
        o.modified_unix = fake::now_unix();
        o.size = 1000;
        o.license_id = "101";
        o.license_name = "Fotolab Centrum";
        service_.state().orders.push_back(o);
    }

    CallResult call(const std::string& name, Json args = Json::object()) {
        auto r = host_->call(name, std::move(args), 60s);
        return r;
    }

    // The stored order as "list_orders" shows it; null when not listed.
    Json listed(const std::string& id) {
        auto r = call("list_orders", {{"params", {{"pageSize", 200}}}});
        if (!r.ok) return nullptr;
        for (const auto& o : r.value["orders"])
            if (o["id"] == id) return o;
        return nullptr;
    }
    // Waits (bounded) until the sync stored the order.
    bool wait_listed(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!listed(id).is_null()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Waits (bounded) until the loop's woken pass is over and nothing is
    // left to start another one.
    static bool parked(const WakeSignal& wake) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!wake.parked()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    int completed_for(const std::string& id) {
        int n = 0;
        for (const auto& e : host_->app().events()) n += e.name == "print-completed" && e.payload["orderId"] == id;
        return n;
    }
    void login_and_configure() {
        auto login = call("login", {{"login", "demo"}, {"password", "demo1234"}});
        ASSERT_TRUE(login.ok) << "login: " << login.value.dump();
        auto set = call("update_settings", {{"patch", {{"printingEnabled", true}, {"printerName", printer_.name}}}});
        ASSERT_TRUE(set.ok) << set.value.dump();
    }

    test::CupsPdfPrinter printer_;
    fake::FakeService service_{[] {
        fake::FakeService::Options o;
        o.sample_orders = 0;
        return o;
    }()};
    test::TempDir dir_;
    std::unique_ptr<HeadlessHost> host_;
    std::vector<std::string> printed_ids_;
};

TEST_F(HostPrinting, GetPrintersListsThePdfPrinterAsTheDefault) {
    auto r = call("get_printers");
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_TRUE(r.value["printers"].is_array());
    bool listed = false;
    for (const auto& p : r.value["printers"]) listed = listed || p == printer_.name;
    EXPECT_TRUE(listed) << r.value.dump();
    EXPECT_EQ(r.value["default"], printer_.name);
    EXPECT_EQ(r.value.begin().key(), "printers");
}

TEST_F(HostPrinting, PrintCardsPrintsTheCardOnThePdfPrinter) {
    const std::string id = unique_id("a");
    add_order(id);
    login_and_configure();
    ASSERT_TRUE(wait_listed(id));
    printed_ids_.push_back(id);

    auto r = call("print_cards", {{"orderIds", {id}}, {"force", false}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.dump(), Json({{"queued", {id}}, {"skippedPrinted", Json::array()},
                                    {"skippedUnavailable", Json::array()}})
                                  .dump());

    auto done = host_->app().wait_event("print-completed", 60s,
                                        [&](const Json& p) { return p["orderId"] == id; });
    ASSERT_TRUE(done) << "no print-completed";
    EXPECT_EQ(done->payload.dump(), Json({{"orderId", id}, {"orderName", "Zamówienie " + id}}).dump());

    auto pdf = test::wait_for_printed_pdf(printer_.out_dir, id, 60s);
    ASSERT_TRUE(pdf) << "the printer wrote no PDF for " << id << " in " << printer_.out_dir;
    EXPECT_FALSE(std::filesystem::exists(card_file_path(dir_.path(), id)));
    const Json order = listed(id);
    ASSERT_TRUE(order.is_object());
    EXPECT_TRUE(order["cardPrintedAt"].is_string()) << order.dump();

    // Asked again without force: already printed.
    auto again = call("print_cards", {{"orderIds", {id}}, {"force", false}});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value["skippedPrinted"], Json({id}));
}

TEST_F(HostPrinting, AutoPrintPrintsOrdersOfLaterSyncsOnceAndNeverTheFirstSyncsOrders) {
    const std::string early = unique_id("early");
    const std::string late = unique_id("late");
    add_order(early);
    login_and_configure();
    ASSERT_TRUE(wait_listed(early));

    auto on = call("update_settings", {{"patch", {{"autoPrint", true}}}});
    ASSERT_TRUE(on.ok) << on.value.dump();
    add_order(late);
    printed_ids_.push_back(late);
    ASSERT_TRUE(call("sync_now").ok);
    ASSERT_TRUE(wait_listed(late));
    ASSERT_TRUE(host_->app().wait_event("print-completed", 60s, [&](const Json& p) { return p["orderId"] == late; }));
    ASSERT_TRUE(test::wait_for_printed_pdf(printer_.out_dir, late, 60s));

    // Further syncs and passes print nothing more: each round waits until the
    // woken sync pass is over, then until the print pass woken after it is over.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(call("sync_now").ok);
        ASSERT_TRUE(parked(*host_->ctx()->sync)) << "sync pass " << i + 1 << " did not end";
        ASSERT_TRUE(call("update_settings", {{"patch", Json::object()}}).ok);  // wakes the print loop
        ASSERT_TRUE(parked(*host_->ctx()->print->wake)) << "print pass " << i + 1 << " did not end";
    }
    EXPECT_EQ(completed_for(late), 1);
    EXPECT_EQ(completed_for(early), 0);
    EXPECT_TRUE(listed(early)["cardPrintedAt"].is_null());
    EXPECT_TRUE(listed(late)["cardPrintedAt"].is_string());
}

// A settings change wakes the print loop at once: the request below would
// otherwise wait for the loop's ten-second timer.
TEST_F(HostPrinting, ASettingsChangeWakesThePrintLoop) {
    const std::string id = unique_id("wake");
    add_order(id);
    login_and_configure();
    ASSERT_TRUE(wait_listed(id));
    printed_ids_.push_back(id);
    ASSERT_TRUE(parked(*host_->ctx()->print->wake));  // the pass woken by the configuration is over

    host_->ctx()->print->queue_requested({id}, false);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("update_settings", {{"patch", {{"theme", "dark"}}}}).ok);
    ASSERT_TRUE(host_->app().wait_event("print-completed", 30s, [&](const Json& p) { return p["orderId"] == id; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

}  // namespace
}  // namespace zv
