// A write-back error the kernel reports while the transfer writes behind is
// reported there once and never again by the closing fsync. The transfer
// must still fail with it (as an Io error, nothing moved into place or
// acknowledged), and the file must then come down whole on its retry.
#include <cerrno>
#include <cstring>

#include "download/e2e_fixture.h"
#include "download/io_fault/system_call_stand_ins.h"

namespace zv::test {
namespace {

TEST_F(DownloadE2E, WriteBackErrorWhileWritingBehindFailsTheTransferUntilTheRetry) {
    const io_fault::ResetAtEnd reset_at_end;
    // 40 MiB of incompressible bytes: the writer first waits for an older
    // window's write-back once more than three windows were written.
    auto order = add_order("9401", "Błąd zapisu", {1}, 20 << 20, 2);
    auto& h = start(settings());
    h.store_orders({order});
    const fs::path archive = downloads_ / "zamowienie_9401_koszyk_1.zip";

    io_fault::fail_next_write_back_wait();
    ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {"9401"}}, {"force", false}}).ok);
    ASSERT_TRUE(Harness::eventually([&] { return failed_event("9401", 1) || h.file("9401", 1).status == "done"; },
                                    std::chrono::seconds(120)))
        << "waited for the first transfer to fail or the file to be done";
    ASSERT_EQ(io_fault::write_back_errors_reported(), 1) << "the writer never waited for a part file's write-back";
    const auto failed = failed_event("9401", 1);
    ASSERT_TRUE(failed) << "a transfer whose write-back failed ended as " << h.file("9401", 1).status
                        << " (archive on disk: " << fs::exists(archive) << ")";
    const std::string io_error = AppError::io(std::strerror(EIO)).message();
    EXPECT_EQ(failed->value("message", ""), io_error);
    EXPECT_EQ(h.file("9401", 1).error, std::optional<std::string>(io_error));
    EXPECT_TRUE(fake::received_acks(service_).empty());

    ASSERT_TRUE(h.call("retry_file", Json{{"orderId", "9401"}, {"cart", 1}}).ok);
    ASSERT_TRUE(h.wait_status("9401", 1, "done", std::chrono::seconds(120)))
        << "waited for the retried file to be done; it is " << h.file("9401", 1).status;
    const std::string& served = archives_[{"9401", 1}];
    EXPECT_TRUE(read_file(archive) == served) << "the archive differs from the one served";
    expect_extracted("9401", 1, downloads_);
}

}  // namespace
}  // namespace zv::test
