// The download job's choices: check only or extract, remove the archive
// after extraction, skip an acknowledged copy on disk; and the folder
// commands' answers.
#include "db/sqlite.h"
#include "e2e_fixture.h"

namespace zv::test {
namespace {

TEST_F(DownloadE2E, WithoutAutoExtractASoundArchiveIsOnlyCheckedAndABrokenOneFails) {
    auto good = add_order("9601", "Sprawdzany", {}, 32 * 1024, 2);
    auto bad = add_order("9602", "Nie ZIP", {}, 8 * 1024, 1);
    fake::set_archive(service_, "9602", 0, std::string(5000, 'x'));
    auto& h = start(settings(false, 2));
    h.store_orders({good, bad});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9601", "9602"}}, {"force", false}}).ok);
    ASSERT_TRUE(h.wait_status("9602", 0, "extract_failed"));
    ASSERT_TRUE(Harness::eventually([&] {
        auto f = h.file("9601", 0);
        return f.status == "downloaded" && f.acked;
    }));
    // The status is written before the worker sends its event.
    ASSERT_TRUE(Harness::eventually([&] { return failed_event("9602", 0).has_value(); }));
    std::vector<std::string> names;
    for (auto& e : events_of("9601", 0)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"download-started", "download-completed"}));
    EXPECT_FALSE(fs::exists(downloads_ / "Zdjecia_9601_0"));

    auto failed = events_of("9602", 0);
    int failures = 0;
    for (auto& e : failed) {
        if (e.name != "download-failed") continue;
        ++failures;
        EXPECT_EQ(e.payload["kind"], "extract");
        EXPECT_FALSE(e.payload.contains("retryAt"));
        EXPECT_EQ(e.payload["message"], h.file("9602", 0).error.value_or(""));
    }
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(h.file("9602", 0).next_retry_at.has_value());
    // No worker starts for the checked file again.
    ASSERT_TRUE(h.passes_go_by(1));
    EXPECT_EQ(h.file("9601", 0).status, "downloaded");
    EXPECT_EQ(service_.count("GET", "orders/zip/9601"), 1u);
}

// A folder (with something in it) where the archive belongs: the move into
// place is tried three times a second apart, then the part file goes and the
// file waits for its retry with the file error.
TEST_F(DownloadE2E, AnArchivePathThatCannotBeWrittenFailsAfterThreeMovesAndLeavesNoPartFile) {
    auto order = add_order("9631", "Zajete", {}, 16 * 1024, 1);
    fs::create_directories(downloads_ / "zamowienie_9631.zip" / "w-srodku");
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9631"}}, {"force", false}}).ok);
    ASSERT_TRUE(Harness::eventually([&] { return failed_event("9631", 0).has_value(); }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));

    const Json ev = *failed_event("9631", 0);
    EXPECT_EQ(ev["kind"], "network");
    EXPECT_EQ(ev["message"].get<std::string>().rfind("Błąd pliku: ", 0), 0u) << ev.dump();
    const auto f = h.file("9631", 0);
    EXPECT_EQ(f.error, std::optional<std::string>(ev["message"].get<std::string>()));
    EXPECT_EQ(f.attempts, 1);
    EXPECT_FALSE(fs::exists(downloads_ / ".zv-partial" / "zamowienie_9631.zip.part"));
    EXPECT_TRUE(fs::is_directory(downloads_ / "zamowienie_9631.zip" / "w-srodku"));
}

TEST_F(DownloadE2E, ArchiveRemovedAfterExtractionWhenAskedAndOnlyAnAcknowledgedCopyIsNotFetchedAgain) {
    auto a = add_order("9611", "Usuń ZIP", {}, 16 * 1024, 2);
    Settings s = settings(true, 1);
    s.delete_zip_after_extract = true;
    auto& h = start(s);
    h.store_orders({a});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9611"}}, {"force", false}}).ok);
    ASSERT_TRUE(h.wait_status("9611", 0, "done"));
    ASSERT_TRUE(Harness::eventually([&] { return !fs::exists(downloads_ / "zamowienie_9611.zip"); }));
    expect_extracted("9611", 0, downloads_);
    EXPECT_EQ(h.file("9611", 0).zip_path, std::optional<std::string>((downloads_ / "zamowienie_9611.zip").string()));
    h.stop();
    harness_.reset();

    // An acknowledged archive still on disk whose extraction failed: a new
    // queuing extracts it without asking the service for it again.
    auto b = add_order("9612", "Na dysku", {}, 16 * 1024, 2);
    auto& h2 = start(settings(true, 1));
    h2.store_orders({b});
    ASSERT_TRUE(h2.call("enqueue_downloads", Json{{"orderIds", {"9612"}}, {"force", false}}).ok);
    ASSERT_TRUE(h2.wait_status("9612", 0, "done"));
    fs::remove_all(downloads_ / "Zdjecia_9612_0");
    ASSERT_TRUE(h2.ctx().db.with_lock([](sqlite3* c) {
        return fail_file(c, "9612", 0, "extract_failed", std::string("przerwane"), std::nullopt, false);
    }).ok());
    const auto asked = service_.count("GET", "orders/zip/9612");
    h2.app().clear_events();
    ASSERT_TRUE(h2.call("enqueue_downloads", Json{{"orderIds", {"9612"}}, {"force", false}}).ok);
    ASSERT_TRUE(h2.wait_status("9612", 0, "done"));
    EXPECT_EQ(service_.count("GET", "orders/zip/9612"), asked);
    expect_extracted("9612", 0, downloads_);
    EXPECT_EQ(fake::received_acks(service_).size(), 2u);  // one per archive, none again

    // The same copy never acknowledged: queued again by the person, it is
    // downloaded afresh and acknowledged.
    fs::remove_all(downloads_ / "Zdjecia_9612_0");
    ASSERT_TRUE(h2.ctx().db.with_lock([](sqlite3* c) -> Status {
        ZV_TRY(db::exec(c, "UPDATE order_files SET acked = 0 WHERE order_id = '9612'"));
        return fail_file(c, "9612", 0, "extract_failed", std::string("przerwane"), std::nullopt, false);
    }).ok());
    ASSERT_TRUE(h2.call("enqueue_downloads", Json{{"orderIds", {"9612"}}, {"force", false}}).ok);
    ASSERT_TRUE(h2.wait_status("9612", 0, "done"));
    EXPECT_EQ(service_.count("GET", "orders/zip/9612"), asked + 1);
    expect_extracted("9612", 0, downloads_);
    EXPECT_TRUE(h2.file("9612", 0).acked);
    EXPECT_EQ(fake::received_acks(service_).size(), 3u);
}

TEST_F(DownloadE2E, OpenOrderFolderChoosesFromTheStoredPaths) {
    auto a = add_order("9621", "Folder", {}, 8 * 1024, 1);
    auto& h = start(settings(true, 1));
    h.store_orders({a});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9621"}}, {"force", false}}).ok);
    ASSERT_TRUE(h.wait_status("9621", 0, "done"));
    // The extraction folder is chosen first, even when only the archive is
    // still on disk.
    fs::remove_all(downloads_ / "Zdjecia_9621_0");
    auto answer = h.call("open_order_folder", Json{{"orderId", "9621"}});
    EXPECT_EQ(answer.value.dump(), R"({"code":"other","message":"Folder nie istnieje na dysku."})");
    // An order without file rows falls back to the download folder; a folder
    // setting naming a missing folder is "not on disk", not unavailable.
    fs::remove_all(downloads_);
    answer = h.call("open_order_folder", Json{{"orderId", "nieznane"}});
    EXPECT_EQ(answer.value.dump(), R"({"code":"other","message":"Folder nie istnieje na dysku."})");
    answer = h.call("open_download_folder");
    EXPECT_EQ(answer.value.dump(),
              Json({{"code", "folder_unavailable"},
                    {"message", "Folder pobierania jest niedostępny: " + downloads_.string()}}).dump());

    std::vector<OrderFile> files(2);
    files[0].cart = 1;
    files[1].cart = 2;
    files[1].extracted_path = "/b";
    files[0].zip_path = "/a.zip";
    EXPECT_EQ(order_folder_target(files, std::string("/dl")), std::optional<std::string>("/b"));
    files[1].extracted_path.reset();
    EXPECT_EQ(order_folder_target(files, std::string("/dl")), std::optional<std::string>("/a.zip"));
    files[0].zip_path.reset();
    EXPECT_EQ(order_folder_target(files, std::string("/dl")), std::optional<std::string>("/dl"));
    EXPECT_EQ(order_folder_target(files, std::string("")), std::nullopt);
    EXPECT_EQ(order_folder_target(files, std::nullopt), std::nullopt);
}

TEST_F(DownloadE2E, PausedPassRequeuesDueRetriesWithOneSnapshotAndStartsNothing) {
    auto a = add_order("9631", "Ponów", {1, 2}, 8 * 1024, 1);
    auto& h = start(settings(true, 1));
    h.store_orders({a});
    ASSERT_TRUE(h.call("pause_queue").ok);
    ASSERT_TRUE(h.ctx().db.with_lock([](sqlite3* c) -> Status {
        ZV_TRY(fail_file(c, "9631", 1, "failed_retryable", std::string("x"), std::string("2000-01-01 00:00:00"), true));
        return fail_file(c, "9631", 2, "throttled", std::string("y"), std::string("2000-01-01 00:00:00"), false);
    }).ok());
    h.app().clear_events();
    ASSERT_TRUE(Harness::eventually([&] { return h.file("9631", 1).status == "queued" && h.file("9631", 2).status == "queued"; }, std::chrono::seconds(8)));
    ASSERT_TRUE(h.passes_go_by(1));
    int updates = 0;
    for (auto& e : h.app().events()) {
        updates += e.name == "queue-updated";
        EXPECT_NE(e.name, "download-started");
    }
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(h.file("9631", 1).error, std::optional<std::string>("x"));  // kept by the requeue
    EXPECT_EQ(h.file("9631", 1).attempts, 1);
}

}  // namespace
}  // namespace zv::test
