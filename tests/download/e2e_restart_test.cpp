// The program killed (SIGKILL) in the middle of a transfer and in the middle
// of an extraction, then started again on the same data: the repair at start
// and the scheduler bring every file to its end, and no archive or extracted
// file under its real name ever differs from what the service served.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_fixture.h"

extern char** environ;

namespace zv::test {
namespace {

class Runner {
public:
    Runner(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        const std::string exe = std::string(ZV_BINARY_DIR) + "/zv_download_runner";
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Runner() { kill(); }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One column of the file's row as the other process left it in the database.
std::string column_in(const fs::path& db, const std::string& order, std::int64_t cart, const std::string& column) {
    sqlite3* c = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(c, 1000);
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT " + column + " FROM order_files WHERE order_id = ?1 AND cart = ?2";
        if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, order.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, cart);
            if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(c);
    return out;
}

// Every file under `root` whose name is a real one (not a part or staging
// file) equals what the service served for it.
void expect_no_damaged_file(const fs::path& root, const std::map<std::string, std::string>& expected) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        if (rel.rfind(".zv-partial", 0) == 0) continue;
        if (!it->is_regular_file()) continue;
        auto e = expected.find(rel);
        ASSERT_NE(e, expected.end()) << "unexpected file " << rel;
        EXPECT_EQ(read_file(it->path()), e->second) << rel;
    }
}

class RestartE2E : public DownloadE2E {
protected:
    // The runner's arguments: a fresh session on the stand-in service, and
    // with `enqueue` the orders of `orders_file` stored and queued at start.
    std::vector<std::string> runner_args(const fs::path& data, const fs::path& orders_file, bool enqueue) {
        auto [jwt, refresh] = service_.issue_tokens(1);
        std::vector<std::string> a = {data.string(), service_.api_base(), downloads_.string(), orders_file.string(),
                                      jwt, refresh};
        if (enqueue) a.push_back("enqueue");
        return a;
    }
};

TEST_F(RestartE2E, KilledMidTransferAndMidExtractionThenRestartedFinishesEveryFile) {
    // 9901: a slow transfer to be killed; 9902: a large archive whose
    // extraction is killed.
    auto slow = add_order("9901", "Przerwany transfer", {}, 512 * 1024, 4);
    fake::Order big;
    big.id = "9902";
    big.name = "Przerwane rozpakowanie";
    big.created_unix = big.modified_unix = fake::now_unix() - 3600;
    big.size = 1000;
    big.license_id = "101";
    {
        std::lock_guard lk(service_.state().m);
        service_.state().orders.push_back(big);
    }
    std::vector<ZipEntry> big_entries;
    for (int i = 0; i < 24; ++i) big_entries.push_back({"Duze/plik" + std::to_string(i) + ".bin", random_bytes(6 << 20, 500 + i)});
    const std::string big_zip = make_zip(big_entries, "-q0");
    fake::set_archive(service_, "9902", 0, big_zip);
    contents_[{"9902", 0}] = big_entries;

    std::map<std::string, std::string> expected = {{"zamowienie_9901.zip", archives_[std::make_pair(std::string("9901"), std::int64_t{0})]},
                                                   {"zamowienie_9902.zip", big_zip}};
    for (auto& e : contents_[{"9901", 0}]) expected[e.name] = e.bytes;
    for (auto& e : big_entries) expected[e.name] = e.bytes;

    const fs::path data = dir_ / "appdata";
    const fs::path orders_file = dir_ / "orders.json";
    write_file(orders_file, Json::array({slow, big.to_json()}).dump());
    const fs::path db = data / "zv-downloader.db";

    // 1. Killed in the middle of the first transfer.
    fake::set_transfer_pace(service_, 32 * 1024, std::chrono::milliseconds(40));
    {
        Runner first(runner_args(data, orders_file, true));
        ASSERT_TRUE(Harness::eventually([&] {
            auto& f = fake::served_files(service_);
            std::lock_guard lk(f.m);
            return f.bytes_sent > 600 * 1024;
        }, std::chrono::seconds(30)));
        first.kill();
    }
    EXPECT_EQ(column_in(db, "9901", 0, "status"), "downloading");
    EXPECT_TRUE(fs::exists(downloads_ / ".zv-partial" / "zamowienie_9901.zip.part"));
    expect_no_damaged_file(downloads_, expected);

    // 2. Started again: the transfer is repeated from the start; killed while
    // the large archive is being extracted.
    fake::set_transfer_pace(service_, 1 << 20, std::chrono::milliseconds(0));
    {
        Runner second(runner_args(data, orders_file, false));
        ASSERT_TRUE(Harness::eventually([&] { return column_in(db, "9902", 0, "status") == "extracting"; },
                                        std::chrono::seconds(60)));
        second.kill();
    }
    expect_no_damaged_file(downloads_, expected);

    // 3. Started again in-process: the interrupted extraction was recorded
    // as failed by the repair; the user's retry extracts the archive on disk
    // without downloading it again.
    const auto archive_requests = service_.count("GET", "orders/zip/9902");
    auto& h = start(settings(true, 1));
    EXPECT_EQ(h.file("9902", 0).status, "extract_failed");
    ASSERT_TRUE(h.call("retry_file", Json{{"orderId", "9902"}, {"cart", 0}}).ok);
    ASSERT_TRUE(h.wait_status("9902", 0, "done", std::chrono::seconds(60)));
    ASSERT_TRUE(h.wait_status("9901", 0, "done", std::chrono::seconds(60)));
    EXPECT_EQ(service_.count("GET", "orders/zip/9902"), archive_requests);
    expect_no_damaged_file(downloads_, expected);
    expect_extracted("9901", 0, downloads_);
    expect_extracted("9902", 0, downloads_);

    // Each archive acknowledged exactly once across the three runs.
    std::multiset<std::string> acks;
    for (auto& a : fake::received_acks(service_)) acks.insert(a.json.dump());
    EXPECT_EQ(acks, (std::multiset<std::string>{R"({"cart":"0","vantor_order_id":"9901"})",
                                                R"({"cart":"0","vantor_order_id":"9902"})"}));
}

TEST_F(RestartE2E, KilledWhileTheAcknowledgementIsOnItsWayThenRestartedExtractsTheArchiveOnDisk) {
    // The service holds the first acknowledgement unanswered, so the program
    // is killed with the file "downloaded" and no acknowledgement recorded.
    auto order = add_order("9911", "Potwierdzenie w drodze", {}, 32 * 1024, 3);
    fake::add_ack_answer(service_, fake::AckAnswer::Hold);
    const fs::path data = dir_ / "appdata";
    const fs::path orders_file = dir_ / "orders.json";
    write_file(orders_file, Json::array({order}).dump());
    const fs::path db = data / "zv-downloader.db";
    {
        Runner first(runner_args(data, orders_file, true));
        auto held_while_downloaded = [&] {
            return !fake::received_acks(service_).empty() && column_in(db, "9911", 0, "status") == "downloaded";
        };
        ASSERT_TRUE(Harness::eventually(held_while_downloaded, std::chrono::seconds(60)))
            << "waited for a downloaded file whose acknowledgement the service holds; status "
            << column_in(db, "9911", 0, "status");
        first.kill();
    }
    ASSERT_EQ(column_in(db, "9911", 0, "acked"), "0");
    ASSERT_FALSE(fs::exists(downloads_ / "Zdjecia_9911_0"));
    const int transfers = served_started();

    // Started again: the whole archive on disk is extracted, not fetched
    // again, and acknowledged (the held request never got its answer).
    auto& h = start(settings(true, 1));
    ASSERT_TRUE(h.wait_status("9911", 0, "done", std::chrono::seconds(60)))
        << "waited for the restarted program to extract the archive; status " << h.file("9911", 0).status;
    expect_extracted("9911", 0, downloads_);
    EXPECT_EQ(read_file(downloads_ / "zamowienie_9911.zip"), (archives_[{"9911", 0}]));
    EXPECT_EQ(served_started(), transfers);
    EXPECT_TRUE(h.file("9911", 0).acked);
    const auto acks = fake::received_acks(service_);
    ASSERT_EQ(acks.size(), 2u);
    for (const auto& a : acks) EXPECT_EQ(a.json.dump(), R"({"cart":"0","vantor_order_id":"9911"})");
}

}  // namespace
}  // namespace zv::test
