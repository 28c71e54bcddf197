// What each kind of failure does to a file: status, retry time, attempts,
// the "download-failed" event and its text.
#include "e2e_fixture.h"

namespace zv::test {
namespace {

// The retry time lies `secs` after the moment of the decision (give or take
// the test's own slack).
void expect_retry_in(const std::optional<std::string>& at, std::int64_t secs, std::int64_t before,
                     std::int64_t after) {
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(*at, utc_time_text(before + secs));
    EXPECT_LE(*at, utc_time_text(after + secs));
}

struct Expected {
    std::string order;
    std::string status;
    std::string kind;
    std::optional<std::int64_t> retry_secs;
    std::int64_t attempts;
    std::string message_prefix;
};

TEST_F(DownloadE2E, FailureTable) {
    std::vector<Json> orders;
    orders.push_back(add_order("9101", "Obcięty", {}, 128 * 1024));
    fake::add_file_rule(service_, "9101", 0, {fake::FileFault::Truncate});
    orders.push_back(add_order("9102", "Zawieszony", {}, 128 * 1024));
    fake::add_file_rule(service_, "9102", 0, {.fault = fake::FileFault::Stall, .stall = std::chrono::seconds(10)});
    orders.push_back(add_order("9103", "Zabroniony", {}));
    service_.add_fault({.path = "orders/zip/9103", .fault = fake::Fault::HttpStatus, .http_status = 403,
                        .body = R"({"status":true})"});
    orders.push_back(add_order("9104", "Brak", {}));
    service_.add_fault({.path = "orders/zip/9104", .fault = fake::Fault::StatusFalse, .http_status = 404,
                        .error_text = "Plik został usunięty"});
    orders.push_back(add_order("9105", "Limit", {}));
    service_.add_fault({.path = "orders/zip/9105", .fault = fake::Fault::Throttled, .retry_after = "120"});
    orders.push_back(add_order("9106", "Limit bez czasu", {}));
    service_.add_fault({.path = "orders/zip/9106", .fault = fake::Fault::ThrottledNoRetryAfter});
    orders.push_back(add_order("9107", "Odnowienie", {}));
    service_.add_fault({.path = "orders/zip/9107", .fault = fake::Fault::Unauthorized});
    orders.push_back(add_order("9108", "Przekierowania", {}));
    fake::add_file_rule(service_, "9108", 0, {.fault = fake::FileFault::RedirectChain, .hops = 11});
    orders.push_back(add_order("9109", "Serwer plików", {}));
    fake::add_file_rule(service_, "9109", 0, {.fault = fake::FileFault::Status404});
    // A stored archive whose data was damaged after it was made.
    orders.push_back(add_order("9110", "Zła suma", {}, 64 * 1024, 1));
    {
        std::vector<ZipEntry> entries = {{"Uszkodzone/a.bin", random_bytes(64 * 1024, 7)}};
        std::string zip = make_zip(entries, "-q0");
        zip[30 + entries[0].name.size() + 1000] ^= 0x55;
        fake::set_archive(service_, "9110", 0, zip);
    }
    orders.push_back(add_order("9111", "Bez długości", {}, 96 * 1024));
    fake::add_file_rule(service_, "9111", 0, {.fault = fake::FileFault::NoLength});
    // An error status with an empty body: the status is only judged once the
    // (empty) body has been taken, and must still fail the file.
    orders.push_back(add_order("9112", "Pusta odpowiedź", {}));
    fake::add_file_rule(service_, "9112", 0, {.fault = fake::FileFault::Status503Empty});

    auto& h = start(settings(true, 5), std::chrono::seconds(2));
    h.store_orders(orders);
    const std::int64_t before = unix_seconds_now();
    std::vector<std::string> ids;
    for (auto& o : orders) ids.push_back(o["id"].is_string() ? o["id"].get<std::string>() : o["id"].dump());
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", ids}, {"force", false}}).ok);

    const std::vector<Expected> table = {
        {"9101", "failed_retryable", "network", 5, 1, "Niepełne pobranie ("},
        {"9102", "failed_retryable", "network", 5, 1, "Błąd połączenia: "},
        {"9103", "failed_terminal", "terminal", std::nullopt, 1, "Plik archiwum nie jest dostępny."},
        {"9104", "failed_terminal", "terminal", std::nullopt, 1, "Plik został usunięty"},
        {"9105", "throttled", "throttled", 120, 0, "Limit prób pobierania tego pliku został przekroczony."},
        {"9106", "throttled", "throttled", 3600, 0, "Limit prób pobierania tego pliku został przekroczony."},
        {"9107", "done", "", std::nullopt, 0, ""},
        {"9108", "failed_retryable", "network", 5, 1, "Błąd połączenia: "},
        {"9109", "failed_retryable", "network", 5, 1, "Serwer plików zwrócił błąd 404 przy pobieraniu."},
        {"9110", "extract_failed", "extract", std::nullopt, 0, "Błąd pliku: CRC-32 mismatch in entry Uszkodzone/a.bin"},
        {"9111", "done", "", std::nullopt, 0, ""},
        {"9112", "failed_retryable", "network", 5, 1, "Serwer plików zwrócił błąd 503 przy pobieraniu."},
    };
    // Each row is read as the worker left it: failed files come back for
    // their retries, so the row is taken the moment its event is seen.
    std::map<std::string, OrderFile> rows;
    ASSERT_TRUE(Harness::eventually(
        [&] {
            for (const auto& row : table) {
                if (rows.count(row.order)) continue;
                const bool ended = row.kind.empty() ? h.file(row.order, 0).status == row.status
                                                    : failed_event(row.order, 0).has_value();
                if (ended) rows[row.order] = h.file(row.order, 0);
            }
            return rows.size() == table.size();
        },
        std::chrono::seconds(40)))
        << rows.size();
    const std::int64_t after = unix_seconds_now();

    for (const auto& row : table) {
        SCOPED_TRACE(row.order);
        const auto& f = rows[row.order];
        EXPECT_EQ(f.status, row.status);
        EXPECT_EQ(f.attempts, row.attempts);
        auto ev = failed_event(row.order, 0);
        if (row.kind.empty()) {
            EXPECT_FALSE(ev.has_value());
            continue;
        }
        ASSERT_TRUE(ev.has_value());
        EXPECT_EQ((*ev)["kind"], row.kind);
        const std::string message = (*ev)["message"];
        EXPECT_EQ(message.rfind(row.message_prefix, 0), 0u) << message;
        EXPECT_EQ(f.error, std::optional<std::string>(message));
        if (row.retry_secs) {
            expect_retry_in(f.next_retry_at, *row.retry_secs, before, after);
            EXPECT_EQ((*ev)["retryAt"], *f.next_retry_at);
        } else {
            EXPECT_FALSE(f.next_retry_at.has_value());
            EXPECT_FALSE(ev->contains("retryAt"));
        }
    }
    // The renewal happened once and the file then came through.
    EXPECT_GE(h.ctx().api->renewals_sent(), 1u);
    EXPECT_EQ(read_file(downloads_ / "zamowienie_9107.zip"), archives_[std::make_pair(std::string("9107"), 0)]);
    // Without Content-Length the final store takes the bytes received.
    auto nolen = h.file("9111", 0);
    EXPECT_EQ(nolen.bytes_total, std::optional<std::int64_t>(nolen.bytes_done));
    // A damaged archive is of no use for another try: it is gone, with its path.
    EXPECT_FALSE(fs::exists(downloads_ / "zamowienie_9110.zip"));
    EXPECT_FALSE(rows["9110"].zip_path.has_value());
    // A broken transfer never leaves a short file under the archive's name
    // (its retry may since have brought the whole archive).
    for (const char* id : {"9101", "9102"}) {
        const auto p = downloads_ / (std::string("zamowienie_") + id + ".zip");
        if (fs::exists(p)) EXPECT_EQ(read_file(p), archives_[std::make_pair(std::string(id), 0)]);
    }
}

TEST_F(DownloadE2E, RefusedSessionPutsTheFileBackToTheQueue) {
    auto order = add_order("9202", "Bez sesji", {}, 16 * 1024, 1);
    service_.add_fault({.path = "orders/zip/9202", .fault = fake::Fault::Unauthorized});
    service_.add_fault({.path = "auth/refresh_token", .fault = fake::Fault::Unauthorized});
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9202"}}, {"force", false}}).ok);

    ASSERT_TRUE(Harness::eventually([&] { return failed_event("9202", 0).has_value(); }));
    auto f = h.file("9202", 0);
    EXPECT_EQ(f.status, "queued");
    EXPECT_EQ(f.attempts, 0);
    EXPECT_FALSE(f.next_retry_at.has_value());
    auto ev = *failed_event("9202", 0);
    EXPECT_EQ(ev["kind"], "network");
    EXPECT_EQ(ev["message"], "Sesja wygasła. Zaloguj się ponownie.");
    EXPECT_FALSE(ev.contains("retryAt"));
    EXPECT_TRUE(h.app().wait_event("auth-expired", std::chrono::seconds(5)).has_value());
    // Without a session the scheduler starts nothing.
    ASSERT_TRUE(h.passes_go_by(1));
    EXPECT_EQ(h.file("9202", 0).status, "queued");
    EXPECT_EQ(service_.count("GET", "orders/zip/9202"), 1u);
}

TEST_F(DownloadE2E, SessionEndingMidTransferKeepsTheArchiveAndOwesTheAcknowledgement) {
    auto order = add_order("9201", "Długie", {}, 512 * 1024, 1);
    fake::set_transfer_pace(service_, 16 * 1024, std::chrono::milliseconds(40));
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9201"}}, {"force", false}}).ok);
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 1; }));

    // The service ends the session while the archive is on its way.
    service_.revoke_access_tokens();
    service_.revoke_refresh_tokens();

    ASSERT_TRUE(h.wait_status("9201", 0, "done", std::chrono::seconds(30)));
    EXPECT_TRUE(h.app().wait_event("auth-expired", std::chrono::seconds(5)).has_value());
    EXPECT_FALSE(h.file("9201", 0).acked);
    expect_extracted("9201", 0, downloads_);
    EXPECT_TRUE(fake::received_acks(service_).empty());

    // Signed in again: the scheduler sends the acknowledgement it owes.
    auto [jwt, refresh] = service_.issue_tokens(1);
    h.ctx().api->save_session(jwt, refresh);
    ASSERT_TRUE(Harness::eventually([&] { return h.file("9201", 0).acked; }, std::chrono::seconds(10)));
    auto acks = fake::received_acks(service_);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].json.dump(), R"({"cart":"0","vantor_order_id":"9201"})");
}

TEST_F(DownloadE2E, FolderRemovedMidTransferFailsTheFileAndPausesTheQueue) {
    auto order = add_order("9301", "Znika folder", {}, 512 * 1024, 1);
    fake::set_transfer_pace(service_, 16 * 1024, std::chrono::milliseconds(40));
    auto& h = start(settings(true, 1));
    h.store_orders({order});
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9301"}}, {"force", false}}).ok);
    ASSERT_TRUE(Harness::eventually([&] { return fake::active_transfers(service_) == 1; }));
    fs::remove_all(downloads_);

    ASSERT_TRUE(Harness::eventually([&] { return failed_event("9301", 0).has_value(); }, std::chrono::seconds(40)));
    auto ev = *failed_event("9301", 0);
    EXPECT_EQ(ev["kind"], "network");
    EXPECT_EQ(ev["message"].get<std::string>().rfind("Błąd pliku: ", 0), 0u) << ev.dump();
    EXPECT_EQ(h.file("9301", 0).status, "failed_retryable");
    // Once the retry is due, the scheduler finds the folder gone.
    auto folder = h.app().wait_event("folder-status", std::chrono::seconds(15));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->payload.dump(), Json({{"available", false}, {"path", downloads_.string()}}).dump());
    auto state = h.call("get_queue_state");
    EXPECT_EQ(state.value["pausedReason"], "folder");
    EXPECT_FALSE(fs::exists(downloads_));  // nothing recreated it
}

}  // namespace
}  // namespace zv::test
