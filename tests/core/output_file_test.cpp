// The part-file writer: whatever the sizes of the pieces it is handed (below,
// across and far beyond its 1 MiB buffer, across many write-behind windows),
// the file holds exactly the bytes in order; close alone writes out what is
// still buffered; a full disk is an Io error, never a silent short file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/output_file.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using platform::OutputFile;

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("zv-output-file-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read_all(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

TEST_F(OutputFileTest, PiecesOfEverySizeArriveWholeAndInOrder) {
    // About 3.5 write-behind windows, in pieces from 1 byte to 3 MiB.
    const std::size_t total = 3 * OutputFile::kWindowSize + OutputFile::kWindowSize / 2 + 12345;
    std::string data(total, '\0');
    std::mt19937_64 rng(7);
    for (auto& c : data) c = static_cast<char>(rng());
    const std::size_t sizes[] = {1, 7, 16 * 1024, OutputFile::kBufferSize - 1, 1, OutputFile::kBufferSize,
                                 512 * 1024, 3 << 20, 0, 100'000};

    struct Case {
        const char* label;
        bool sync;  // flush_and_sync before close, as a transfer does
    } cases[] = {{"synced", true}, {"closed only", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path p = dir_ / "archive.zip.part";
        auto f = OutputFile::create(p);
        ASSERT_TRUE(f.ok()) << f.error().message();
        std::size_t at = 0;
        for (std::size_t i = 0; at < total; ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], total - at);
            ASSERT_TRUE(f->write(std::string_view(data).substr(at, n)).ok());
            at += n;
        }
        if (c.sync) ASSERT_TRUE(f->flush_and_sync().ok());
        ASSERT_TRUE(f->close().ok());
        EXPECT_TRUE(read_all(p) == data) << "the file differs from what was written";
    }
}

TEST_F(OutputFileTest, CreateTruncatesAndAFullDiskIsAnIoError) {
    const fs::path p = dir_ / "old.part";
    {
        std::ofstream(p, std::ios::binary) << std::string(5000, 'x');
    }
    {
        auto f = OutputFile::create(p);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->write("new").ok());
        ASSERT_TRUE(f->close().ok());
    }
    EXPECT_EQ(read_all(p), "new");

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    auto full = OutputFile::create("/dev/full");
    ASSERT_TRUE(full.ok());
    // Small pieces stay in the buffer; the failure shows when it is written out.
    Status wrote = full->write(std::string(1000, 'a'));
    ASSERT_TRUE(wrote.ok());
    Status synced = full->flush_and_sync();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().kind(), AppError::Kind::Io);
    // A piece that fills the buffer is written at once and fails at once.
    auto again = OutputFile::create("/dev/full");
    ASSERT_TRUE(again.ok());
    Status big = again->write(std::string(OutputFile::kBufferSize, 'b'));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace zv
