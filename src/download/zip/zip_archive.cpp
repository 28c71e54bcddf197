#include "download/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "download/zip/decoders.h"
#include "download/zip/entry_name.h"

#include "utf8.h"

namespace zv::zip {

struct EndRecord {
    std::uint64_t offset = 0;  // where the end record starts
    std::uint32_t disk = 0;
    std::uint32_t cd_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
};

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxEndCandidates = 16;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

// The whole central directory is read into memory once; it holds names and
// sizes only, so these caps keep a hostile directory from taking the
// machine's memory while leaving room for any real order.
constexpr std::uint64_t kMaxCentralDirectory = 128ull << 20;
constexpr std::uint64_t kMaxEntries = 500'000;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

AppError bad(const std::string& text) { return AppError::other(text); }


// The end record sits in the last 22 bytes plus at most a 64 KiB comment,
// and a comment may itself hold the bytes of an end record. Every signature
// whose comment fits in the file is a candidate, scanning backwards: first
// those whose comment ends exactly at the end of the file, then those that
// stop short of it (some writers append junk). The caller takes the first
// candidate whose directory checks out.
Result<std::vector<EndRecord>> find_end_records(ByteSource& src) {
    const std::uint64_t size = src.size();
    if (size < kEndSize) return bad("not a ZIP archive (too short for an end of central directory record)");
    const std::uint64_t tail_len = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_len));
    const std::uint64_t tail_start = size - tail_len;
    ZV_TRY(src.read_exact(tail_start, tail, "the end record"));

    std::vector<EndRecord> exact, short_of_end;
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        const std::uint8_t* p = tail.data() + i;
        if (le32(p) != kEndSig) continue;
        std::size_t comment = le16(p + 20);
        if (i + kEndSize + comment > tail.size()) continue;
        EndRecord r;
        r.offset = tail_start + i;
        r.disk = le16(p + 4);
        r.cd_disk = le16(p + 6);
        r.entries_on_disk = le16(p + 8);
        r.entries = le16(p + 10);
        r.cd_size = le32(p + 12);
        r.cd_offset = le32(p + 16);
        (i + kEndSize + comment == tail.size() ? exact : short_of_end).push_back(r);
    }
    if (exact.empty() && short_of_end.empty()) return bad("not a ZIP archive (no end of central directory record)");
    exact.insert(exact.end(), short_of_end.begin(), short_of_end.end());
    return exact;
}

// A ZIP64 locator just before the end record points at the ZIP64 end record,
// whose 64-bit counts replace the saturated 16- and 32-bit ones.
Status apply_zip64_end(ByteSource& src, EndRecord& end) {
    if (end.offset < kZip64LocatorSize) return {};
    std::uint8_t loc[kZip64LocatorSize];
    ZV_TRY(src.read_exact(end.offset - kZip64LocatorSize, loc, "the ZIP64 locator"));
    // Without a locator, saturated counts are taken as they stand (an
    // archive may simply hold 65535 entries).
    if (le32(loc) != kZip64LocatorSig) return {};
    std::uint32_t disk_with_end = le32(loc + 4);
    std::uint64_t z64_offset = le64(loc + 8);
    std::uint32_t total_disks = le32(loc + 16);
    if (disk_with_end != 0 || total_disks > 1) return bad("multi-disk (split) archives are not supported");

    // The record may sit before its stated offset when bytes were prepended.
    std::uint64_t expected_at = end.offset - kZip64LocatorSize;
    std::uint8_t rec[kZip64EndSize];
    bool found = false;
    for (std::uint64_t at : {z64_offset, expected_at >= kZip64EndSize ? expected_at - kZip64EndSize : UINT64_MAX}) {
        if (at == UINT64_MAX || at > src.size() || src.size() - at < kZip64EndSize) continue;
        ZV_TRY(src.read_exact(at, rec, "the ZIP64 end record"));
        if (le32(rec) == kZip64EndSig) {
            found = true;
            break;
        }
    }
    if (!found) return bad("damaged archive: the ZIP64 end of central directory record is missing");
    end.disk = le32(rec + 16);
    end.cd_disk = le32(rec + 20);
    end.entries_on_disk = le64(rec + 24);
    end.entries = le64(rec + 32);
    end.cd_size = le64(rec + 40);
    end.cd_offset = le64(rec + 48);
    return {};
}

// The ZIP64 extended information field holds, in this order, only those of
// the uncompressed size, compressed size, local header offset and disk
// number whose ordinary field is saturated.
Status apply_zip64_extra(std::span<const std::uint8_t> data, ZipEntry& e, bool need_usize, bool need_csize,
                         bool need_offset) {
    std::size_t pos = 0;
    auto take = [&](std::uint64_t& out) -> Status {
        if (pos + 8 > data.size()) return bad("damaged ZIP64 extra field in entry " + e.name);
        out = le64(data.data() + pos);
        pos += 8;
        return {};
    };
    if (need_usize) ZV_TRY(take(e.uncompressed_size));
    if (need_csize) ZV_TRY(take(e.compressed_size));
    if (need_offset) ZV_TRY(take(e.local_header_offset));
    return {};
}

template <class F>
Status for_each_extra(std::span<const std::uint8_t> extra, F&& f) {
    std::size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        std::uint16_t id = le16(extra.data() + pos);
        std::uint16_t len = le16(extra.data() + pos + 2);
        pos += 4;
        // A field running past the end is tolerated as trailing padding, as
        // other readers do; only fields that fit are used.
        if (pos + len > extra.size()) break;
        ZV_TRY(f(id, extra.subspan(pos, len)));
        pos += len;
    }
    return {};
}

}  // namespace

bool is_supported_method(std::uint16_t method) {
    switch (static_cast<Method>(method)) {
        case Method::Stored:
        case Method::Deflate:
        case Method::Deflate64:
        case Method::BZip2:
        case Method::Lzma:
        case Method::Zstd:
        case Method::Xz: return true;
    }
    return false;
}

bool ZipEntry::is_dir() const { return is_directory_name(name); }

bool ZipEntry::is_symlink() const {
    constexpr unsigned kHostUnix = 3;
    constexpr std::uint32_t kTypeMask = 0170000, kTypeLink = 0120000;
    return (version_made_by >> 8) == kHostUnix && ((external_attrs >> 16) & kTypeMask) == kTypeLink;
}

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
    ZV_TRY_ASSIGN(auto src, FileSource::open(path));
    return open(std::move(src));
}

Result<ZipArchive> ZipArchive::open(std::unique_ptr<ByteSource> source) {
    ZipArchive archive(std::move(source));
    ZV_TRY(archive.read_directory());
    return archive;
}

Status ZipArchive::read_directory() {
    ZV_TRY_ASSIGN(auto candidates, find_end_records(*source_));
    // The most likely record's complaint is the one worth telling.
    std::optional<AppError> first_failure;
    // Each try may read a whole directory; a comment stuffed with end
    // records must not turn one open into thousands of reads.
    if (candidates.size() > kMaxEndCandidates) candidates.resize(kMaxEndCandidates);
    for (const EndRecord& candidate : candidates) {
        entries_.clear();
        base_shift_ = 0;
        Status st = read_directory_at(candidate);
        if (st.ok()) return {};
        if (!first_failure) first_failure = st.error();
    }
    entries_.clear();
    base_shift_ = 0;
    return *first_failure;
}

Status ZipArchive::read_directory_at(EndRecord end) {
    ByteSource& src = *source_;
    ZV_TRY(apply_zip64_end(src, end));
    if (end.disk != 0 || end.cd_disk != 0 || end.entries_on_disk != end.entries)
        return bad("multi-disk (split) archives are not supported");
    if (end.entries > kMaxEntries) return bad("too many entries (" + std::to_string(end.entries) + ")");
    if (end.cd_size > kMaxCentralDirectory) return bad("central directory too large");
    if (end.cd_size > src.size() || end.cd_offset > src.size() - end.cd_size)
        return bad("damaged archive: the central directory lies outside the file");
    if (end.entries * kCentralSize > end.cd_size) return bad("damaged archive: central directory too short");

    // A stub prepended to the archive (self-extractor) shifts everything.
    // The directory then ends where the end records begin, not where stated.
    std::uint64_t cd_offset = end.cd_offset;
    std::vector<std::uint8_t> cd(static_cast<std::size_t>(end.cd_size));
    ZV_TRY(src.read_exact(cd_offset, cd, "the central directory"));
    if (cd.size() >= 4 && le32(cd.data()) != kCentralSig) {
        std::uint64_t end_of_cd = end.offset;
        std::uint8_t loc[kZip64LocatorSize];
        if (end.offset >= kZip64LocatorSize + kZip64EndSize &&
            src.read_exact(end.offset - kZip64LocatorSize, loc, "the ZIP64 locator").ok() &&
            le32(loc) == kZip64LocatorSig)
            end_of_cd = end.offset - kZip64LocatorSize - kZip64EndSize;
        if (end_of_cd < end.cd_size || end_of_cd - end.cd_size <= end.cd_offset)
            return bad("damaged archive: no central directory at its stated offset");
        cd_offset = end_of_cd - end.cd_size;
        base_shift_ = cd_offset - end.cd_offset;
        ZV_TRY(src.read_exact(cd_offset, cd, "the central directory"));
        if (le32(cd.data()) != kCentralSig) return bad("damaged archive: no central directory at its stated offset");
    }

    entries_.reserve(static_cast<std::size_t>(end.entries));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (pos + kCentralSize > cd.size()) return bad("damaged archive: central directory ends early");
        const std::uint8_t* p = cd.data() + pos;
        if (le32(p) != kCentralSig) return bad("damaged archive: bad central directory entry " + std::to_string(i));
        ZipEntry e;
        e.version_made_by = le16(p + 4);
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc32 = le32(p + 16);
        std::uint32_t csize = le32(p + 20), usize = le32(p + 24);
        std::size_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
        std::uint16_t disk_start = le16(p + 34);
        e.external_attrs = le32(p + 38);
        std::uint32_t offset = le32(p + 42);
        if (pos + kCentralSize + name_len + extra_len + comment_len > cd.size())
            return bad("damaged archive: central directory entry " + std::to_string(i) + " runs past its end");
        e.raw_name.assign(reinterpret_cast<const char*>(p + kCentralSize), name_len);
        e.name = (e.flags & kFlagUtf8) ? utf8_lossy(e.raw_name) : decode_cp437(e.raw_name);
        e.compressed_size = csize;
        e.uncompressed_size = usize;
        e.local_header_offset = offset;
        std::span<const std::uint8_t> extra(p + kCentralSize + name_len, extra_len);

        ZV_TRY(for_each_extra(extra, [&](std::uint16_t id, std::span<const std::uint8_t> data) -> Status {
            if (id == 0x0001)
                return apply_zip64_extra(data, e, usize == 0xFFFFFFFF, csize == 0xFFFFFFFF, offset == 0xFFFFFFFF);
            // Info-ZIP's Unicode path: the UTF-8 name, valid only while the
            // CRC-32 of the stored name still matches (no later rename).
            if (id == 0x7075 && !(e.flags & kFlagUtf8) && data.size() >= 5 && data[0] == 1) {
                uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(e.raw_name.data()),
                                  static_cast<uInt>(e.raw_name.size()));
                if (le32(data.data() + 1) == crc)
                    e.name = utf8_lossy(
                        std::string_view(reinterpret_cast<const char*>(data.data() + 5), data.size() - 5));
            }
            return {};
        }));
        if (disk_start != 0 && disk_start != 0xFFFF) return bad("multi-disk (split) archives are not supported");
        e.local_header_offset += base_shift_;
        entries_.push_back(std::move(e));
        pos += kCentralSize + name_len + extra_len + comment_len;
    }
    return {};
}

Status ZipArchive::check_entry(std::size_t index) {
    ZV_TRY(locate_data(index));
    return {};
}

Result<EntryReader> ZipArchive::open_entry(std::size_t index) {
    ZV_TRY_ASSIGN(std::uint64_t data_start, locate_data(index));
    const ZipEntry& e = entries_[index];
    auto input = std::make_unique<CompressedInput>(*source_, data_start, e.compressed_size);
    ZV_TRY_ASSIGN(auto decoder, make_decoder(e.method, *input, e.uncompressed_size));
    return EntryReader(e, std::move(input), std::move(decoder));
}

Result<std::uint64_t> ZipArchive::locate_data(std::size_t index) {
    if (index >= entries_.size()) return bad("no entry " + std::to_string(index));
    const ZipEntry& e = entries_[index];
    if (e.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
        return bad("entry " + e.name + " is encrypted; encrypted archives are not supported");
    if (e.method == 99) return bad("entry " + e.name + " is encrypted (AES); encrypted archives are not supported");
    if (!is_supported_method(e.method))
        return bad("entry " + e.name + " uses unsupported compression method " + std::to_string(e.method));

    ByteSource& src = *source_;
    std::uint8_t h[kLocalSize];
    if (e.local_header_offset > src.size() || src.size() - e.local_header_offset < kLocalSize)
        return bad("damaged local header of entry " + e.name + " (outside the file)");
    ZV_TRY(src.read_exact(e.local_header_offset, h, "a local header"));
    if (le32(h) != kLocalSig) return bad("damaged local header of entry " + e.name);
    std::uint16_t flags = le16(h + 6);
    std::uint16_t method = le16(h + 8);
    if (flags & (kFlagEncrypted | kFlagStrongEncryption))
        return bad("entry " + e.name + " is encrypted; encrypted archives are not supported");
    if (method != e.method) return bad("local header of entry " + e.name + " disagrees with the central directory");
    // Without a data descriptor the local header carries the real CRC and
    // sizes; a header that contradicts the directory is a forged archive.
    if (!(flags & kFlagDataDescriptor) && !(e.flags & kFlagDataDescriptor)) {
        std::uint32_t lcrc = le32(h + 14), lcsize = le32(h + 18), lusize = le32(h + 22);
        bool sizes_known = lcsize != 0xFFFFFFFF && lusize != 0xFFFFFFFF;
        if (lcrc != e.crc32 || (sizes_known && (lcsize != e.compressed_size || lusize != e.uncompressed_size)))
            return bad("local header of entry " + e.name + " disagrees with the central directory");
    }
    std::uint64_t data_start = e.local_header_offset + kLocalSize + le16(h + 26) + le16(h + 28);
    if (data_start > src.size() || src.size() - data_start < e.compressed_size)
        return bad("entry " + e.name + " runs past the end of the archive (truncated file?)");
    if (e.method == static_cast<std::uint16_t>(Method::Stored) && e.compressed_size != e.uncompressed_size)
        return bad("stored entry " + e.name + " has different compressed and uncompressed sizes");
    return data_start;
}

EntryReader::EntryReader(const ZipEntry& entry, std::unique_ptr<CompressedInput> input,
                         std::unique_ptr<Decoder> decoder)
    : name_(entry.name),
      expected_crc_(entry.crc32),
      expected_size_(entry.uncompressed_size),
      input_(std::move(input)),
      decoder_(std::move(decoder)) {}

EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
    if (done_ || out.empty()) return std::size_t{0};
    // Ask for at most one byte beyond the declared size: enough to notice an
    // entry that yields more than its header says, never enough to let a
    // bomb run on.
    std::uint64_t room = expected_size_ - produced_ + 1;  // 0 only on overflow
    if (room != 0 && out.size() > room) out = out.first(static_cast<std::size_t>(room));
    ZV_TRY_ASSIGN(std::size_t n, decoder_->read(*input_, out));
    if (n == 0) {
        if (produced_ != expected_size_)
            return AppError::other("entry " + name_ + " is shorter than its header declares (" +
                                   std::to_string(produced_) + " of " + std::to_string(expected_size_) + " bytes)");
        if (crc_ != expected_crc_) return AppError::other("CRC-32 mismatch in entry " + name_);
        done_ = true;
        return std::size_t{0};
    }
    if (n > expected_size_ - produced_)
        return AppError::other("entry " + name_ + " yields more data than its header declares (" +
                               std::to_string(expected_size_) + " bytes)");
    produced_ += n;
    // zlib's crc32 takes 32-bit lengths; blocks here are far smaller.
    crc_ = static_cast<std::uint32_t>(crc32(crc_, out.data(), static_cast<uInt>(n)));
    return n;
}

}  // namespace zv::zip
