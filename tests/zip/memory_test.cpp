// Entries are streamed: unpacking a 256 MiB entry (and checking it) keeps the
// process's peak memory far below the entry's size.
//
// The size can be raised by hand, e.g. to a 4 GiB entry (ZIP64, sizes and
// CRC-32 past 32 bits):  ZV_ZIP_BIG_ENTRY_MIB=4097 zv_zip_tests
// --gtest_filter='StreamingMemory.*'  (needs that much free in the temporary
// folder; too slow for every test run).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

#include "download/extract.h"
#include "zip/zip_test_util.h"

namespace zv::ziptest {
namespace {

std::uint64_t entry_size() {
    const char* mib = std::getenv("ZV_ZIP_BIG_ENTRY_MIB");
    const std::uint64_t n = mib ? std::strtoull(mib, nullptr, 10) : 0;
    return (n > 0 ? n : 256) << 20;
}

// Deflate stream and CRC of `size` zero bytes (a multiple of 1 MiB), made in small pieces so
// the test itself never holds the data.
std::pair<std::string, std::uint32_t> zeros_deflated(std::uint64_t size) {
    std::string zeros(1 << 20, '\0'), out;
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, nullptr, 0);
    char buf[1 << 16];
    for (std::uint64_t done = 0; done < size; done += zeros.size()) {
        bool last = done + zeros.size() >= size;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
        zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(zeros.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return {out, static_cast<std::uint32_t>(crc)};
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

class StreamingMemory : public TempDirTest {};

TEST_F(StreamingMemory, LargeEntryIsNeverHeldWhole) {
    const std::uint64_t size = entry_size();
    auto [packed, crc] = zeros_deflated(size);
    ZipWriter w;
    w.add({.name = "A/zeros.bin",
           .method = 8,
           .zip64 = size >= 0xFFFFFFFFull,
           .compressed = packed,
           .crc = crc,
           .declared_size = size});
    w.finish();
    fs::path archive = root_ / "big.zip";
    write_file(archive, w.bytes());
    packed.clear();
    packed.shrink_to_fit();

    // A child process, so its peak memory is measured on its own.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        long before = peak_rss_kib();
        bool ok = verify_zip(archive).ok() && extract_zip(archive, root_ / "dl", "Zam").ok();
        long grown = peak_rss_kib() - before;
        long report[2] = {ok ? 1L : 0L, grown};
        (void)!write(pipefd[1], report, sizeof report);
        _exit(0);
    }
    close(pipefd[1]);
    long report[2] = {0, 0};
    ASSERT_EQ(read(pipefd[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(report[0], 1) << "extraction failed";
    EXPECT_EQ(fs::file_size(root_ / "dl" / "A" / "zeros.bin"), size);
    EXPECT_LT(report[1], 32 * 1024) << "peak memory grew by " << report[1] << " KiB";
}

}  // namespace
}  // namespace zv::ziptest
