// Downloading a file again: after a damaged archive, after an earlier
// failure, and when two orders' archives share one name.
#include "db/sqlite.h"
#include "e2e_fixture.h"

namespace zv::test {
namespace {

void exec_sql(Harness& h, const std::string& sql) {
    auto r = h.ctx().db.with_lock([&](sqlite3* c) { return db::exec(c, sql); });
    ASSERT_TRUE(r.ok()) << r.error().message();
}

class Redownload : public DownloadE2E {
protected:
    // The good archive of an order that is one archive.
    std::string archive_of(const std::string& order) { return archives_[std::make_pair(order, std::int64_t{0})]; }
};

// An archive with the right length whose stored bytes were damaged: the
// check or the extraction refuses it, the archive and its path go, and a
// retry downloads it again instead of refusing the same bytes for ever.
TEST_F(Redownload, ADamagedArchiveIsDownloadedAgainOnRetry) {
    struct Case {
        std::string order;
        bool auto_extract;
        std::string finished;
    } cases[] = {{"9731", true, "done"}, {"9732", false, "downloaded"}};
    std::vector<Json> orders;
    std::map<std::string, std::string> damaged;
    for (const auto& c : cases) {
        orders.push_back(add_order(c.order, "Uszkodzone", {}, 64 * 1024, 1));
        std::vector<ZipEntry> entries = {{"Zdjecia_" + c.order + "/a.bin", random_bytes(64 * 1024, 11)}};
        std::string zip = make_zip(entries, "-q0");
        zip[30 + entries[0].name.size() + 1000] ^= 0x55;
        damaged[c.order] = zip;
        fake::set_archive(service_, c.order, 0, zip);
    }
    auto& h = start(settings(true, 1));
    h.store_orders(orders);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_TRUE(apply_settings_patch(h.ctx().settings, Json{{"autoExtract", c.auto_extract}}).ok());
        const fs::path archive = downloads_ / ("zamowienie_" + c.order + ".zip");
        ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {c.order}}, {"force", false}}).ok);
        ASSERT_TRUE(h.wait_status(c.order, 0, "extract_failed"));
        const OrderFile failed = h.file(c.order, 0);
        EXPECT_EQ(failed.error.value_or("").rfind("Błąd pliku: CRC-32 mismatch", 0), 0u) << failed.error.value_or("");
        EXPECT_FALSE(failed.zip_path.has_value());
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_TRUE(failed.acked);

        const int transfers = served_started();
        fake::set_archive(service_, c.order, 0, archive_of(c.order));
        ASSERT_TRUE(h.call("retry_file", Json{{"orderId", c.order}, {"cart", 0}}).ok);
        ASSERT_TRUE(h.wait_status(c.order, 0, c.finished));
        EXPECT_EQ(served_started(), transfers + 1);
        if (c.auto_extract) {
            expect_extracted(c.order, 0, downloads_);
        } else {
            EXPECT_EQ(read_file(archive), archive_of(c.order));
        }
        EXPECT_FALSE(h.file(c.order, 0).error.has_value());
    }
    EXPECT_EQ(fake::received_acks(service_).size(), 2u);  // each file once, not again on the retry
}

// A file that failed once and then came through shows no old error.
TEST_F(Redownload, AFileThatCameThroughShowsNoEarlierError) {
    struct Case {
        std::string order;
        bool auto_extract;
        std::string finished;
    } cases[] = {{"9741", true, "done"}, {"9742", false, "downloaded"}};
    std::vector<Json> orders;
    for (const auto& c : cases) {
        orders.push_back(add_order(c.order, "Ponowione", {}, 96 * 1024, 1));
        fake::add_file_rule(service_, c.order, 0, {fake::FileFault::Truncate});
    }
    auto& h = start(settings(true, 1));
    h.store_orders(orders);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_TRUE(apply_settings_patch(h.ctx().settings, Json{{"autoExtract", c.auto_extract}}).ok());
        ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {c.order}}, {"force", false}}).ok);
        ASSERT_TRUE(h.wait_status(c.order, 0, "failed_retryable"));
        EXPECT_EQ(h.file(c.order, 0).error.value_or("").rfind("Niepełne pobranie", 0), 0u);
        // Its retry time has come: the scheduler takes it up again.
        exec_sql(h, "UPDATE order_files SET next_retry_at = '2000-01-01 00:00:00' WHERE order_id = '" + c.order + "'");
        h.queue().wake->notify();
        ASSERT_TRUE(h.wait_status(c.order, 0, c.finished));
        EXPECT_EQ(h.file(c.order, 0).error, std::nullopt);
    }
}

// Two orders whose archives have one name: the one that got the plain name
// keeps it, and the tagged one keeps its tag, when both are downloaded again
// together, whichever goes first.
TEST_F(Redownload, ArchivesDownloadedAgainKeepTheirNames) {
    Json same_name = {{"file_name", "zdjecia.zip"}};
    auto a = add_order("9751", "Sesja", {}, 16 * 1024, 1, same_name);
    auto b = add_order("9752", "Sesja", {}, 16 * 1024, 1, same_name);
    auto& h = start(settings(false, 1));
    h.store_orders({a, b});
    for (const std::string id : {"9751", "9752"}) {
        ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {id}}, {"force", false}}).ok);
        ASSERT_TRUE(h.wait_status(id, 0, "downloaded"));
    }
    ASSERT_TRUE(Harness::eventually([&] { return h.queue().live_worker_threads() == 0; }));
    const auto first_a = h.file("9751", 0).zip_path, first_b = h.file("9752", 0).zip_path;
    ASSERT_EQ(first_a, std::optional<std::string>((downloads_ / "zdjecia.zip").string()));
    ASSERT_EQ(first_b, std::optional<std::string>((downloads_ / "zdjecia-9752.zip").string()));

    // Both again; the tagged one goes first.
    ASSERT_TRUE(h.call("pause_queue").ok);
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9751", "9752"}}, {"force", true}}).ok);
    exec_sql(h, "UPDATE order_files SET updated_at = '2000-01-01 00:00:00' WHERE order_id = '9752'");
    const int transfers = served_started();
    ASSERT_TRUE(h.call("resume_queue").ok);
    for (const std::string id : {"9751", "9752"}) ASSERT_TRUE(h.wait_status(id, 0, "downloaded"));
    EXPECT_EQ(served_started(), transfers + 2);
    EXPECT_EQ(h.file("9751", 0).zip_path, first_a);
    EXPECT_EQ(h.file("9752", 0).zip_path, first_b);
    EXPECT_EQ(read_file(*first_a), archive_of("9751"));
    EXPECT_EQ(read_file(*first_b), archive_of("9752"));
}

}  // namespace
}  // namespace zv::test
