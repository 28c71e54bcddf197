// Concurrency, pausing, cancelling and the queue's view of it.
#include "e2e_fixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

namespace zv::test {
namespace {

std::vector<std::string> ids_of(const std::vector<Json>& orders) {
    std::vector<std::string> ids;
    for (auto& o : orders) ids.push_back(o["id"].is_string() ? o["id"].get<std::string>() : o["id"].dump());
    return ids;
}

TEST_F(DownloadE2E, TwoAtATimePauseStopsNewStartsResumeRestartsThem) {
    std::vector<Json> orders;
    for (int i = 0; i < 10; ++i) orders.push_back(add_order(std::to_string(9400 + i), "Seria", {}, 96 * 1024, 1));
    fake::set_transfer_pace(service_, 16 * 1024, std::chrono::milliseconds(60));
    auto& h = start(settings(true, 2));
    h.store_orders(orders);
    const auto ids = ids_of(orders);
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", ids}, {"force", false}}).ok);

    // Pause once the first transfers run: those finish, nothing new starts.
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 2; }));
    ASSERT_TRUE(h.call("pause_queue").ok);
    auto paused = h.call("get_queue_state");
    EXPECT_EQ(paused.value["paused"], true);
    EXPECT_EQ(paused.value["pausedReason"], "user");
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 0; }));
    const int started = served_started();
    ASSERT_TRUE(h.passes_go_by(2));
    EXPECT_EQ(served_started(), started);
    int done = 0;
    for (auto& id : ids) done += h.file(id, 0).status == "done";
    EXPECT_LT(done, 10);
    EXPECT_EQ(h.queue().running_count(), 0u);

    ASSERT_TRUE(h.call("resume_queue").ok);
    for (auto& id : ids) ASSERT_TRUE(h.wait_status(id, 0, "done", std::chrono::seconds(40))) << id;
    EXPECT_EQ(fake::max_active_transfers(service_), 2);
    for (auto& id : ids) {
        EXPECT_EQ(read_file(downloads_ / ("zamowienie_" + id + ".zip")), archives_[std::make_pair(id, std::int64_t{0})]);
    }
    auto state = h.call("get_queue_state");
    EXPECT_EQ(state.value.dump(), R"({"items":[],"active":0,"paused":false})");
}

TEST_F(DownloadE2E, CancelStopsARunningTransferWithinASecondAndLeavesNoPartialFile) {
    auto order = add_order("9501", "Anulowane", {1, 2}, 1024 * 1024, 1);
    fake::set_transfer_pace(service_, 16 * 1024, std::chrono::milliseconds(50));
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9501"}}, {"force", false}}).ok);
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 1; }));
    ASSERT_TRUE(h.app().wait_event("download-progress", std::chrono::seconds(5)).has_value());
    const std::int64_t running = h.file("9501", 1).status == "downloading" ? 1 : 2;
    h.app().clear_events();

    const auto t0 = std::chrono::steady_clock::now();
    auto answer = h.call("cancel_download", Json{{"orderId", "9501"}, {"cart", running}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 0; }, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    EXPECT_EQ(h.file("9501", running).status, "canceled");
    EXPECT_FALSE(fs::exists(downloads_ / ".zv-partial" / ("zamowienie_9501_koszyk_" + std::to_string(running) + ".zip.part")));
    EXPECT_FALSE(fs::exists(downloads_ / ("zamowienie_9501_koszyk_" + std::to_string(running) + ".zip")));
    // The aborted worker reports nothing; the command sent one snapshot.
    int snapshots = 0;
    for (auto& e : h.app().events()) {
        EXPECT_NE(e.name, "download-failed");
        snapshots += e.name == "queue-updated";
    }
    EXPECT_GE(snapshots, 1);

    // The whole order: the other cart too. A retry brings the file back.
    ASSERT_TRUE(h.call("cancel_download", Json{{"orderId", "9501"}, {"cart", nullptr}}).ok);
    EXPECT_EQ(h.file("9501", 3 - running).status, "canceled");
    ASSERT_TRUE(h.passes_go_by(1));
    EXPECT_EQ(h.file("9501", 1).status, "canceled");
    fake::set_transfer_pace(service_, 256 * 1024, std::chrono::milliseconds(0));
    ASSERT_TRUE(h.call("retry_file", Json{{"orderId", "9501"}, {"cart", running}}).ok);
    ASSERT_TRUE(h.wait_status("9501", running, "done"));
    EXPECT_EQ(read_file(downloads_ / ("zamowienie_9501_koszyk_" + std::to_string(running) + ".zip")),
              archives_[std::make_pair(std::string("9501"), running)]);
}

TEST_F(DownloadE2E, NoFolderChosenMeansUnavailableAndAnEmptyFolderTextToo) {
    auto order = add_order("9601", "Bez folderu", {}, 8 * 1024, 1);
    Settings s = settings();
    s.download_folder = std::string();  // an empty text is no folder
    const fs::path cwd_before = fs::current_path();
    auto& h = start(s);
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9601"}}, {"force", false}}).ok);
    auto folder = h.app().wait_event("folder-status", std::chrono::seconds(10));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->payload.dump(), R"({"available":false,"path":""})");
    ASSERT_TRUE(h.passes_go_by(1));
    EXPECT_EQ(h.file("9601", 0).status, "queued");
    int statuses = 0;
    for (auto& e : h.app().events()) statuses += e.name == "folder-status";
    EXPECT_EQ(statuses, 1);  // unchanged results send nothing
    auto state = h.call("get_queue_state");
    EXPECT_EQ(state.value["pausedReason"], "folder");
    EXPECT_FALSE(fs::exists(cwd_before / ".zv-partial"));

    auto open = h.call("open_download_folder");
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.value.dump(), R"({"code":"other","message":"Nie wybrano folderu pobierania."})");
    auto order_folder = h.call("open_order_folder", Json{{"orderId", "9601"}});
    EXPECT_EQ(order_folder.value.dump(), R"({"code":"other","message":"Brak folderu do otwarcia."})");
}

TEST_F(DownloadE2E, SameArchiveAndFolderNamesNeverOverwriteEachOther) {
    // Two orders whose archives have one name and whose entries share one top
    // folder name.
    Json same_name = {{"file_name", "zdjecia.zip"}};
    auto a = add_order("9701", "Sesja", {}, 32 * 1024, 2, same_name);
    auto b = add_order("9702", "Sesja", {}, 32 * 1024, 2, same_name);
    auto zip_a = make_zip({{"Sesja/a.jpg", random_bytes(40000, 1)}, {"Sesja/b.jpg", random_bytes(40000, 2)}});
    auto zip_b = make_zip({{"Sesja/a.jpg", random_bytes(40000, 3)}, {"Sesja/c.jpg", random_bytes(40000, 4)}});
    fake::set_archive(service_, "9701", 0, zip_a);
    fake::set_archive(service_, "9702", 0, zip_b);
    fake::set_transfer_pace(service_, 8 * 1024, std::chrono::milliseconds(20));
    auto& h = start(settings(true, 2));
    h.store_orders({a, b});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9701", "9702"}}, {"force", false}}).ok);
    ASSERT_TRUE(h.wait_status("9701", 0, "done"));
    ASSERT_TRUE(h.wait_status("9702", 0, "done"));
    auto fa = h.file("9701", 0), fb = h.file("9702", 0);
    ASSERT_TRUE(fa.zip_path && fb.zip_path && fa.extracted_path && fb.extracted_path);
    EXPECT_NE(*fa.zip_path, *fb.zip_path);
    EXPECT_NE(*fa.extracted_path, *fb.extracted_path);
    EXPECT_EQ(read_file(*fa.zip_path), zip_a);
    EXPECT_EQ(read_file(*fb.zip_path), zip_b);
    EXPECT_EQ(read_file(fs::path(*fa.extracted_path) / "a.jpg"), random_bytes(40000, 1));
    EXPECT_EQ(read_file(fs::path(*fb.extracted_path) / "a.jpg"), random_bytes(40000, 3));
    EXPECT_FALSE(fs::exists(fs::path(*fa.extracted_path) / "c.jpg"));
    // The first keeps the plain names, the later one is tagged with its order.
    std::set<std::string> names = {fs::path(*fa.zip_path).filename().string(), fs::path(*fb.zip_path).filename().string()};
    EXPECT_TRUE(names.count("zdjecia.zip"));

    // Downloading the first again (forced) keeps its own names.
    const std::string first_zip = *fa.zip_path == (downloads_ / "zdjecia.zip").string() ? "9701" : "9702";
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {first_zip}}, {"force", true}}).ok);
    ASSERT_TRUE(h.wait_status(first_zip, 0, "done"));
    EXPECT_EQ(h.file(first_zip, 0).zip_path, std::optional<std::string>((downloads_ / "zdjecia.zip").string()));
}

TEST_F(DownloadE2E, RefusedAcknowledgementsWaitLongerEachTime) {
    auto order = add_order("9801", "Potwierdzenie", {}, 8 * 1024, 1);
    for (int i = 0; i < 20; ++i) fake::add_ack_answer(service_, fake::AckAnswer::StatusFalse);
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9801"}}, {"force", false}}).ok);
    ASSERT_TRUE(h.wait_status("9801", 0, "done"));
    // Over several scheduler passes the refused file is not offered again
    // every 3 s: the first wait is 30 s.
    ASSERT_TRUE(h.passes_go_by(2));
    EXPECT_EQ(fake::received_acks(service_).size(), 1u);
    EXPECT_FALSE(h.file("9801", 0).acked);
    EXPECT_FALSE(h.queue().ack_due(FileKey{"9801", 0}));
}

// A pause whose snapshot is still on its way while a resume sends its own:
// the page must not end up with the older one, or it shows the queue paused
// (or a running file queued) until something else changes. The pause's
// emission is held until the resume has either sent its snapshot (the
// senders are not serialised) or reached the lock behind it, so the race is
// met on every run however slow the machine.
TEST_F(DownloadE2E, AnOlderQueueSnapshotIsNeverSentAfterANewerOne) {
    constexpr auto kLimit = std::chrono::seconds(30);
    auto& h = start(settings());
    std::mutex m;
    std::condition_variable cv;
    bool pause_held = false, resume_waits = false, released = false;
    // The hooks point at this frame: cleared on every way out of the test.
    struct ClearHooks {
        Harness& h;
        ~ClearHooks() {
            h.app().set_emit_hook({});
            h.queue().set_snapshot_wait_hook({});
        }
    } clear_hooks{h};
    h.queue().set_snapshot_wait_hook([&] {
        std::lock_guard lk(m);
        resume_waits = true;
        cv.notify_all();
    });
    std::atomic<bool> first{true};
    h.app().set_emit_hook([&](const std::string& name, const Json& payload) {
        if (name != "queue-updated" || payload.value("paused", false) != true || !first.exchange(false)) return;
        std::unique_lock lk(m);
        pause_held = true;
        cv.notify_all();
        cv.wait_for(lk, kLimit, [&] { return released; });
    });
    auto release = [&] {
        std::lock_guard lk(m);
        released = true;
        cv.notify_all();
    };
    auto resume_snapshot_sent = [&] {
        for (auto& e : h.app().events())
            if (e.name == "queue-updated" && e.payload.value("paused", true) == false) return true;
        return false;
    };

    auto paused = std::async(std::launch::async, [&] { return h.call("pause_queue").ok; });
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, kLimit, [&] { return pause_held; })) << "the pause sent no snapshot";
    }
    auto resumed = std::async(std::launch::async, [&] { return h.call("resume_queue").ok; });
    const bool met = Harness::eventually(
        [&] {
            {
                std::lock_guard lk(m);
                if (resume_waits) return true;
            }
            return resume_snapshot_sent();
        },
        kLimit);
    release();
    ASSERT_TRUE(met) << "the resume neither sent its snapshot nor waited for the pause's";
    ASSERT_EQ(paused.wait_for(kLimit), std::future_status::ready);
    ASSERT_EQ(resumed.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(paused.get());
    EXPECT_TRUE(resumed.get());

    Json last;
    for (auto& e : h.app().events())
        if (e.name == "queue-updated") last = e.payload;
    EXPECT_EQ(last.value("paused", true), false);
    EXPECT_EQ(last.dump(), R"({"items":[],"active":0,"paused":false})");
    EXPECT_EQ(h.call("get_queue_state").value.dump(), R"({"items":[],"active":0,"paused":false})");
}

TEST_F(DownloadE2E, QueueControlsAnswerAndReport) {
    auto& h = start(settings());
    h.app().clear_events();
    EXPECT_TRUE(h.call("pause_queue").value.is_null());
    EXPECT_TRUE(h.call("pause_queue").value.is_null());
    int updates = 0;
    for (auto& e : h.app().events()) updates += e.name == "queue-updated";
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(h.call("get_queue_state").value.dump(), R"({"items":[],"active":0,"paused":true,"pausedReason":"user"})");
    EXPECT_TRUE(h.call("resume_queue").value.is_null());

    auto empty = h.call("enqueue_downloads", Json{{"orderIds", Json::array()}, {"force", false}});
    EXPECT_EQ(empty.value.dump(), R"({"enqueued":[],"skippedDownloaded":[],"skippedActive":[]})");
    EXPECT_EQ(h.call("count_pending_backlog").value, 0);
    EXPECT_EQ(h.call("enqueue_backlog").value, 0);
    EXPECT_TRUE(h.call("retry_file", Json{{"orderId", "nic"}, {"cart", 3}}).value.is_null());
    EXPECT_TRUE(h.call("cancel_download", Json{{"orderId", "nic"}}).value.is_null());

    // Arguments the bridge cannot read never reach a command.
    auto bad = h.call("enqueue_downloads", Json{{"orderIds", {"1"}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.value.is_string());
    auto bad_cart = h.call("cancel_download", Json{{"orderId", "1"}, {"cart", "x"}});
    EXPECT_FALSE(bad_cart.ok);

    // A download folder that names a file.
    write_file(dir_ / "plik", "x");
    auto s = settings();
    s.download_folder = (dir_ / "plik").string();
    auto patched = apply_settings_patch(h.ctx().settings, Json{{"downloadFolder", s.download_folder.value()}});
    ASSERT_TRUE(patched.ok());
    auto open = h.call("open_download_folder");
    EXPECT_EQ(open.value["code"], "folder_unavailable");
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// Cancels at many moments of short downloads: a file the cancel marked
// "canceled" must stay so; a worker never writes "downloaded" or "done"
// over it.
TEST_F(DownloadE2E, CancelNeverComesBackAsDownloaded) {
    std::vector<Json> orders;
    for (int i = 0; i < 12; ++i) orders.push_back(add_order(std::to_string(9950 + i), "Wyścig", {}, 24 * 1024, 1));
    fake::set_transfer_pace(service_, 8 * 1024, std::chrono::milliseconds(5));
    auto& h = start(settings(false, 1));
    h.store_orders(orders);
    std::mt19937 rng(42);
    int hit_running = 0;
    for (std::size_t round = 0; round < orders.size(); ++round) {
        const Json& o = orders[round];
        const std::string id = o["id"].is_string() ? o["id"].get<std::string>() : o["id"].dump();
        ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {id}}, {"force", false}}).ok);
        // Every other round cancels as soon as the file is seen downloading,
        // so some rounds surely meet a running transfer however loaded the
        // machine is; the others cancel at random moments.
        if (round % 2 == 0) (void)h.wait_status(id, 0, "downloading", std::chrono::seconds(10));
        else std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
        const std::string before_cancel = h.file(id, 0).status;
        ASSERT_TRUE(h.call("cancel_download", Json{{"orderId", id}}).ok);
        const std::string after_cancel = h.file(id, 0).status;
        if (before_cancel == "downloading" && after_cancel == "canceled") ++hit_running;
        ASSERT_TRUE(Harness::eventually([&] { return h.queue().running_count() == 0; }));
        // Once the worker's thread has left, any write it had left to make
        // has been made.
        ASSERT_TRUE(Harness::eventually([&] { return h.queue().live_worker_threads() == 0; }));
        if (after_cancel == "canceled") EXPECT_EQ(h.file(id, 0).status, "canceled") << id;
        EXPECT_NE(after_cancel, "downloading") << id;
        EXPECT_NE(after_cancel, "queued") << id;
    }
    // Rounds that met no running transfer test nothing of the race.
    EXPECT_GT(hit_running, 0);
}

}  // namespace
}  // namespace zv::test
