// A cancelled transfer held in a write to its part file (a slow disk) while
// the file is downloaded again must leave the successor's part file alone:
// neither remove it, nor write into it, nor rename it away. The successor
// ends downloaded and extracted, and nothing fails.
#include "download/e2e_fixture.h"
#include "download/io_fault/system_call_stand_ins.h"

namespace zv::test {
namespace {

TEST_F(DownloadE2E, TransferCancelledMidWriteLeavesItsSuccessorsPartFileAlone) {
    const io_fault::ResetAtEnd reset_at_end;
    constexpr auto kLimit = std::chrono::seconds(60);
    auto order = add_order("9402", "Pobrane ponownie", {1}, 3 << 20, 2);
    // A held write is the test's doing, not a dead connection.
    auto& h = start(settings(), std::chrono::seconds(300));
    h.store_orders({order});
    const Json enqueue{{"orderIds", {"9402"}}, {"force", false}};

    io_fault::arm_write_hold();
    ASSERT_TRUE(h.call("enqueue_downloads", enqueue).ok);
    ASSERT_TRUE(io_fault::wait_writes_held(1, kLimit)) << "waited for the first transfer to write its part file";

    // The cancel waits for the held worker in vain and answers.
    const auto cancelled = h.call("cancel_download", Json{{"orderId", "9402"}});
    ASSERT_TRUE(cancelled.ok) << cancelled.value.dump();
    ASSERT_EQ(h.file("9402", 1).status, "canceled");
    ASSERT_EQ(h.queue().live_worker_threads(), 1u) << "the cancelled worker is still held in its write";

    io_fault::arm_write_hold();
    const std::size_t events_before = h.app().events().size();
    ASSERT_TRUE(h.call("enqueue_downloads", enqueue).ok);
    ASSERT_TRUE(io_fault::wait_writes_held(2, kLimit)) << "waited for the second transfer to write its part file";

    // The cancelled worker unwinds to its end while its successor is mid-transfer.
    io_fault::release_write_hold(1);
    ASSERT_TRUE(Harness::eventually([&] { return h.queue().live_worker_threads() == 1; }, kLimit))
        << "waited for the cancelled worker's thread to end";
    io_fault::release_write_hold(2);

    auto failure_after_enqueue = [&]() -> std::optional<Json> {
        const auto events = h.app().events();
        for (std::size_t i = events_before; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.name == "download-failed" && e.payload.value("orderId", "") == "9402") return e.payload;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(Harness::eventually(
        [&] { return failure_after_enqueue() || h.file("9402", 1).status == "done"; }, kLimit))
        << "waited for the second transfer to fail or the file to be done";
    const auto failure = failure_after_enqueue();
    ASSERT_FALSE(failure) << "the second transfer failed: " << failure->dump();
    const std::string& served = archives_[{"9402", 1}];
    EXPECT_TRUE(read_file(downloads_ / "zamowienie_9402_koszyk_1.zip") == served)
        << "the archive differs from the one served";
    expect_extracted("9402", 1, downloads_);
}

}  // namespace
}  // namespace zv::test
