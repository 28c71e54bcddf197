// A small raw ZIP writer for tests and the bench. It makes what no tool on
// the machine writes (XZ and zstd members, CP437 names, forced ZIP64, data
// descriptors) and archives that lie: wrong CRCs, wrong sizes, headers that
// disagree, symbolic links, encrypted flags, other disks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::ziptest {

// Compresses `data` as ZIP method `method` would store it: 0, 8 (raw
// deflate), 12 (bzip2), 14 (LZMA with its 4-byte ZIP header and the end
// marker), 93 (zstd), 95 (xz).
std::string compress(std::uint16_t method, std::string_view data, int level = -1);

// A deflate64 stream of fixed-Huffman blocks: `literal` bytes, then copies of
// (length, distance) pairs. It reaches what a compressor rarely emits:
// length code 285 with its 16 extra bits and distance codes 30 and 31.
struct Deflate64Copy {
    std::uint32_t length;
    std::uint32_t distance;
};
std::string deflate64_fixed(std::string_view literal, const std::vector<Deflate64Copy>& copies);

std::uint32_t crc32_of(std::string_view data);

struct EntrySpec {
    std::string name;  // stored bytes, as they are
    std::string data;  // uncompressed content
    std::uint16_t method = 0;
    bool utf8_flag = false;
    bool data_descriptor = false;  // sizes and CRC after the data, zeros in the local header
    bool zip64 = false;            // ZIP64 extra fields with saturated header values
    std::uint16_t extra_flags = 0;  // e.g. 1 = encrypted
    std::uint16_t version_made_by = 20;  // high byte: host (3 = Unix)
    std::uint32_t external_attrs = 0;
    std::optional<std::string> compressed;      // raw member data instead of compressing `data`
    std::optional<std::uint32_t> crc;           // declared CRC (both headers)
    std::optional<std::uint64_t> declared_size;  // declared uncompressed size (both headers)
    std::optional<std::uint64_t> local_size;     // uncompressed size in the local header only
    std::string extra;                          // raw extra field bytes for both headers
};

class ZipWriter {
public:
    // Into memory.
    ZipWriter() = default;
    // Straight into a file (large archives); the file is not closed here.
    explicit ZipWriter(std::FILE* out) : file_(out) {}

    // Bytes before the first entry (a self-extractor stub).
    void prefix(std::string_view bytes) { put(bytes); }
    void add(const EntrySpec& e);
    // Central directory and end record(s). `zip64_end` forces the ZIP64 end
    // records; `disk` writes that disk number into the end record.
    void finish(bool zip64_end = false, std::uint16_t disk = 0, std::string_view comment = {});

    const std::string& bytes() const { return out_; }

private:
    struct Central {
        EntrySpec entry;
        std::uint32_t crc;
        std::uint64_t csize, usize, offset;
    };
    void put(std::string_view s);
    std::FILE* file_ = nullptr;
    std::string out_;
    std::uint64_t pos_ = 0;
    std::vector<Central> central_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

// Repeatable data that compresses like photographs do (hardly at all, but
// not like pure noise either): skewed random bytes with short repeats.
std::string photo_like_bytes(std::size_t size, std::uint64_t seed);

}  // namespace zv::ziptest
