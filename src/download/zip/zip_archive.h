// The ZIP reader: the central directory (ZIP64 included) is read once when
// the archive is opened; each entry's data is then streamed through its
// decompressor in small blocks, with its CRC-32 and sizes checked, so memory
// stays bounded whatever the archive's size.
//
// Errors are AppError values: Io when the file itself cannot be read, Other
// with the reader's own (English) text for everything about the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "download/zip/byte_source.h"
#include "result.h"

namespace zv::zip {

class Decoder;
struct EndRecord;
class CompressedInput;

enum class Method : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    BZip2 = 12,
    Lzma = 14,
    Zstd = 93,
    Xz = 95,
};

// A method number the reader can decompress.
bool is_supported_method(std::uint16_t method);

struct ZipEntry {
    std::string name;      // decoded: UTF-8 when flagged (or given by a Unicode path field), else CP437
    std::string raw_name;  // the stored bytes
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attrs = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;

    bool is_dir() const;
    bool is_encrypted() const { return (flags & 0x0001) != 0; }
    // Unix mode bits say symbolic link. Its data is the link's target text.
    bool is_symlink() const;
};

// Streams one entry's decompressed data. Reading past the end gives 0. The
// last read checks the CRC-32 and the size against the central directory;
// data beyond the declared size is an error at once, before it is handed out.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Fills up to out.size() bytes; 0 only when the entry is complete and
    // checked. Errors: Other with the reader's text (corrupt data, CRC or size
    // mismatch) or Io.
    Result<std::size_t> read(std::span<std::uint8_t> out);

    std::uint64_t bytes_out() const { return produced_; }

private:
    friend class ZipArchive;
    EntryReader(const ZipEntry& entry, std::unique_ptr<CompressedInput> input, std::unique_ptr<Decoder> decoder);

    std::string name_;
    std::uint32_t expected_crc_;
    std::uint64_t expected_size_;
    std::unique_ptr<CompressedInput> input_;
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
};

class ZipArchive {
public:
    // Reads the end record(s) and the whole central directory.
    static Result<ZipArchive> open(std::unique_ptr<ByteSource> source);
    // Io when the file cannot be opened; otherwise as open().
    static Result<ZipArchive> open_file(const std::filesystem::path& path);

    std::size_t size() const { return entries_.size(); }
    const ZipEntry& entry(std::size_t index) const { return entries_.at(index); }
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Checks the entry's local header and prepares its decompressor. Fails on
    // a damaged header, an encrypted entry or an unsupported method. The
    // reader borrows the archive, which must outlive it.
    Result<EntryReader> open_entry(std::size_t index);
    // The same checks as open_entry without preparing the decompressor.
    Status check_entry(std::size_t index);

private:
    explicit ZipArchive(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    Status read_directory();
    // The directory that one end record describes.
    Status read_directory_at(EndRecord end);
    // Checks the entry and its local header; answers where its data starts.
    Result<std::uint64_t> locate_data(std::size_t index);

    std::unique_ptr<ByteSource> source_;
    std::vector<ZipEntry> entries_;
    // Bytes prepended to the archive (a self-extractor stub): every stored
    // offset is shifted by this much.
    std::uint64_t base_shift_ = 0;
};

}  // namespace zv::zip
