// Whole downloads against the stand-in service, driven through the commands.
#include "e2e_fixture.h"

namespace zv::test {
namespace {

TEST_F(DownloadE2E, ThreeCartOrderIsDownloadedExtractedAndAcknowledgedOnce) {
    auto order = add_order("9001", "Wesele Nowaków", {1, 2, 3}, 200 * 1024, 3);
    fake::set_transfer_pace(service_, 32 * 1024, std::chrono::milliseconds(25));
    auto& h = start(settings(true, 1));
    h.store_orders({order});

    auto answer = h.call("enqueue_downloads", Json{{"orderIds", {"9001"}}, {"force", false}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // All three lists are checked as exact JSON: the order was neither downloaded nor active, so
    // nothing is skipped.
    EXPECT_EQ(answer.value.dump(), R"({"enqueued":["9001"],"skippedDownloaded":[],"skippedActive":[]})");

    for (std::int64_t c : {1, 2, 3}) ASSERT_TRUE(h.wait_status("9001", c, "done", std::chrono::seconds(30))) << c;

    for (std::int64_t c : {1, 2, 3}) {
        std::vector<std::string> names;
        // Consecutive download-progress events collapse into one entry, while any other repeated
        // name is kept. The expected sequence therefore holds however many progress events came.
        for (auto& e : events_of("9001", c)) {
            if (names.empty() || names.back() != e.name || e.name != "download-progress") names.push_back(e.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"download-started", "download-progress", "download-completed",
                                                   "extract-started", "extract-completed"}))
            << "cart " << c;
        const fs::path archive = downloads_ / ("zamowienie_9001_koszyk_" + std::to_string(c) + ".zip");
        EXPECT_EQ(read_file(archive), archives_[std::make_pair(std::string("9001"), c)]);
        const fs::path out = downloads_ / ("Zdjecia_9001_" + std::to_string(c));
        expect_extracted("9001", c, downloads_);
        auto f = h.file("9001", c);
        EXPECT_TRUE(f.acked);
        EXPECT_EQ(f.zip_path, std::optional<std::string>(archive.string()));
        EXPECT_EQ(f.extracted_path, std::optional<std::string>(out.string()));
        // bytes_done must reach the full archive length, not just the size of some earlier
        // progress step.
        EXPECT_EQ(f.bytes_done, static_cast<std::int64_t>(archives_[std::make_pair(std::string("9001"), c)].size()));
        auto completed = events_of("9001", c);
        for (auto& e : completed) {
            if (e.name == "download-completed") EXPECT_EQ(e.payload["path"], archive.string());
            if (e.name == "extract-completed") EXPECT_EQ(e.payload["path"], out.string());
        }
    }

    // Some scheduler passes later still exactly one acknowledgement per cart,
    // each with the cart as a JSON string.
    ASSERT_TRUE(h.passes_go_by(1));
    auto acks = fake::received_acks(service_);
    // A multiset keeps duplicates, so a second acknowledgement for any cart would make the
    // comparison fail.
    std::multiset<std::string> bodies;
    for (auto& a : acks) bodies.insert(a.json.dump());
    EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"cart":"1","vantor_order_id":"9001"})",
                                                  R"({"cart":"2","vantor_order_id":"9001"})",
                                                  R"({"cart":"3","vantor_order_id":"9001"})"}));
    // Once the download is done, the partial file under .zv-partial must be gone.
    EXPECT_FALSE(fs::exists(downloads_ / ".zv-partial" / "zamowienie_9001_koszyk_1.zip.part"));

    auto state = h.call("get_queue_state");
    ASSERT_TRUE(state.ok);
    // A finished order leaves the queue empty, with nothing active and the queue not paused.
    EXPECT_EQ(state.value.dump(), R"({"items":[],"active":0,"paused":false})");
}

}  // namespace
}  // namespace zv::test
