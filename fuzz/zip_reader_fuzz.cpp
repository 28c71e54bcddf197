// libFuzzer target for the ZIP reader: any bytes as an archive, every entry's
// name through the safe-path rule and every entry's data through its
// decompressor and checks. Build and run: see fuzz/README.md.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "download/zip/entry_name.h"
#include "download/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zv::zip;
    auto archive = ZipArchive::open(std::make_unique<MemorySource>(std::span(data, size)));
    if (!archive.ok()) return 0;
    std::vector<std::uint8_t> buf(64 * 1024);
    // Bounds per input keep each run short; the reader's own limits keep
    // memory bounded whatever the entry claims.
    constexpr std::size_t kMaxEntries = 256;
    constexpr std::uint64_t kMaxOutput = 64ull << 20;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive->size() && i < kMaxEntries; ++i) {
        (void)safe_relative_components(archive->entry(i).name);
        (void)archive->entry(i).is_dir();
        auto reader = archive->open_entry(i);
        if (!reader.ok()) continue;
        for (;;) {
            auto n = reader->read(buf);
            if (!n.ok() || *n == 0) break;
            total += *n;
            if (total > kMaxOutput) return 0;
        }
    }
    return 0;
}
