// The download road exactly as the page drives it: the headless host runs
// the real start-up, the user signs in, the sync stores the orders, the page
// queues one by hand and lets automatic download take a later one.
#include <cstdlib>

#include "e2e_fixture.h"
#include "platform/keyring.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

class HostFlow : public DownloadE2E {
protected:
    void SetUp() override {
        DownloadE2E::SetUp();
        ::setenv("ZV_API_BASE", service_.api_base().c_str(), 1);
        platform::override_credential_store(keyring_);
    }
    void TearDown() override {
        platform::override_credential_store(nullptr);
        ::unsetenv("ZV_API_BASE");
        DownloadE2E::TearDown();
    }
    std::string password(const std::string& login) {
        std::lock_guard lk(service_.state().m);
        for (const auto& u : service_.state().users)
            if (u.login == login) return u.password;
        return {};
    }
    // The recorded events of one file; the default cart of -99 keeps events without a cart from
    // matching cart 0.
    std::vector<RecordedEvent> host_events_of(HeadlessHost& host, const std::string& id, std::int64_t cart) {
        std::vector<RecordedEvent> out;
        for (auto& e : host.app().events())
            if (e.payload.is_object() && e.payload.value("orderId", "") == id &&
                e.payload.value("cart", std::int64_t{-99}) == cart)
                out.push_back(e);
        return out;
    }
    // Shared so the store outlives its installation as the override until TearDown removes it.
    std::shared_ptr<platform::MemoryCredentialStore> keyring_ = std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(HostFlow, SignInQueueByHandThenAutomaticDownloadOfALaterOrder) {
    add_order("9001", "Wesele Nowaków", {1, 2, 3}, 160 * 1024, 3);
    // Stored by the first sync and never queued: it stays in the backlog.
    add_order("9003", "Zamówienie sprzed logowania", {}, 16 * 1024, 4);
    // 32 KiB every 25 ms keeps each transfer long enough to send progress events.
    fake::set_transfer_pace(service_, 32 * 1024, std::chrono::milliseconds(25));
    HeadlessHost host(dir_ / "host");
    ASSERT_TRUE(host.start().ok());
    auto patched = host.call("update_settings",
                             Json{{"patch", Json{{"downloadFolder", downloads_.string()}, {"concurrency", 2}}}});
    ASSERT_TRUE(patched.ok) << patched.value.dump();
    ASSERT_TRUE(host.call("login", Json{{"login", "demo"}, {"password", password("demo")}}).ok);
    // Waiting for the first sync to go idle ensures 9001 and 9003 are stored before one is queued.
    ASSERT_TRUE(host.app().wait_event("sync-status", 20s, [](const Json& p) { return p["state"] == "idle"; }));

    auto answer = host.call("enqueue_downloads", Json{{"orderIds", {"9001"}}, {"force", false}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Only 9001 is queued; 9003 is left in the backlog.
    EXPECT_EQ(answer.value["enqueued"], Json::array({"9001"}));
    for (std::int64_t c : {1, 2, 3}) {
        ASSERT_TRUE(host.app().wait_event("extract-completed", 30s, [c](const Json& p) {
            return p["orderId"] == "9001" && p["cart"] == c;
        })) << c;
    }
    for (std::int64_t c : {1, 2, 3}) {
        std::vector<std::string> names;
        for (auto& e : host_events_of(host, "9001", c))
            if (names.empty() || names.back() != e.name || e.name != "download-progress") names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"download-started", "download-progress", "download-completed",
                                                   "extract-started", "extract-completed"}))
            << c;
        EXPECT_EQ(read_file(downloads_ / ("zamowienie_9001_koszyk_" + std::to_string(c) + ".zip")),
                  archives_[std::make_pair(std::string("9001"), c)]);
        expect_extracted("9001", c, downloads_);
    }
    // A multiset, so a duplicate acknowledgement of any cart makes the comparison fail.
    std::multiset<std::string> acks;
    for (auto& a : fake::received_acks(service_)) acks.insert(a.json.dump());
    EXPECT_EQ(acks, (std::multiset<std::string>{R"({"cart":"1","vantor_order_id":"9001"})",
                                                R"({"cart":"2","vantor_order_id":"9001"})",
                                                R"({"cart":"3","vantor_order_id":"9001"})"}));
    auto state = host.call("get_queue_state");
    ASSERT_TRUE(state.ok);
    // No transfer or extraction is still counted as active once all three carts are done.
    EXPECT_EQ(state.value["active"], 0);

    // Automatic download: switched on, only an order that a later sync brings
    // is queued by itself.
    ASSERT_TRUE(host.call("update_settings", Json{{"patch", Json{{"autoDownload", true}}}}).ok);
    // 9002 reaches the service only after the first sync, so only the next sync brings it.
    add_order("9002", "Nowe zamówienie", {}, 32 * 1024, 2);
    ASSERT_TRUE(host.call("sync_now").ok);
    ASSERT_TRUE(host.app().wait_event("extract-completed", 30s, [](const Json& p) { return p["orderId"] == "9002"; }));
    expect_extracted("9002", 0, downloads_);
    // None of the orders stored by the first sync was touched.
    auto backlog = host.call("count_pending_backlog");
    ASSERT_TRUE(backlog.ok);
    // The count of 1 matches 9003, the one order neither queued by hand nor brought by the later
    // sync.
    EXPECT_EQ(backlog.value.get<std::int64_t>(), 1);
    // Stopped here so the host shuts down before TearDown clears the credential store override and
    // ZV_API_BASE.
    host.stop();
}

}  // namespace
}  // namespace zv::test
