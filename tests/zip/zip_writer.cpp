/*
 * Builds ZIP archive bytes by hand for tests. It also holds per-method compressors, a
 * fixed-Huffman deflate64 encoder, file helpers and a generator of photo-like data. ZipWriter is
 * used in a set order: prefix() optionally, then add() once per entry, then finish() once. add()
 * writes each local header, body and optional data descriptor, and keeps a Central record with the
 * entry's offset. finish() replays those records as the central directory and then writes the end
 * record(s). Every byte goes through put(), which keeps pos_ counting, so offsets are right
 * whether output goes to memory or to a FILE.
 */
#include "zip/zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zv::ziptest {

namespace {

// Little-endian writers: le32 and le64 split into halves and emit the low half first, as every ZIP
// field requires.
void le16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}
void le64(std::string& s, std::uint64_t v) {
    le32(s, static_cast<std::uint32_t>(v));
    le32(s, static_cast<std::uint32_t>(v >> 32));
}

// Saturates a header field for ZIP64. For example, 5 GiB or any forced entry yields 0xFFFFFFFF,
// which tells a reader to take the real value from the ZIP64 extra field.
std::uint32_t sat32(std::uint64_t v, bool force) { return (force || v >= 0xFFFFFFFFull) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Packs bits into bytes starting at bit 0 of each byte, as deflate streams are laid out.
class BitWriter {
public:
    // Extra bits and block header fields go least significant bit first.
    void bits(std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) push((v >> i) & 1u);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t c, unsigned len) {
        for (unsigned i = len; i-- > 0;) push((c >> i) & 1u);
    }
    // Flushes a partly filled last byte with zero high bits; the writer's state is not reset.
    std::string finish() {
        if (n_) out_ += static_cast<char>(acc_);
        return out_;
    }

private:
    void push(unsigned b) {
        acc_ |= b << n_;
        if (++n_ == 8) {
            out_ += static_cast<char>(acc_);
            acc_ = 0;
            n_ = 0;
        }
    }
    std::string out_;
    unsigned acc_ = 0, n_ = 0;
};

// Standard fixed deflate literal/length codes: 0-143 use 8 bits from 0x30, 144-255 use 9 bits from
// 0x190, 256-279 use 7 bits from 0, and 280-287 use 8 bits from 0xC0.
void fixed_literal(BitWriter& w, unsigned sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
    // zlib CRC-32 started from 0, the value stored in ZIP headers.
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string compress(std::uint16_t method, std::string_view data, int level) {
    switch (method) {
        case 0: return std::string(data);
        case 8: {
            z_stream zs{};
            // Negative window bits give raw deflate with no zlib header or trailer, which is what
            // ZIP method 8 stores; a negative level means 6.
            deflateInit2(&zs, level < 0 ? 6 : level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound sizes the buffer so that one Z_FINISH call can complete the stream.
            std::string out(deflateBound(&zs, data.size()), '\0');
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = static_cast<uInt>(data.size());
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
            out.resize(zs.total_out);
            deflateEnd(&zs);
            return out;
        }
        case 12: {
            // The output bound is input plus 1% plus 600 bytes; block size 9 is used whatever the
            // level.
            unsigned int len = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
            std::string out(len, '\0');
            if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                         static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
                throw std::runtime_error("bzip2");
            out.resize(len);
            return out;
        }
        case 14: {
            // The ZIP LZMA layout is two version bytes, a 2-byte properties length (5), the 5
            // encoded LZMA1 properties, then the raw LZMA1 stream.
            lzma_options_lzma opt;
            lzma_lzma_preset(&opt, level < 0 ? 6 : static_cast<std::uint32_t>(level));
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
            std::uint8_t props[5];
            lzma_properties_encode(filters, props);
            std::string out;
            out += '\x10';  // version 16.2 like other writers; the reader ignores it
            out += '\x02';
            le16(out, 5);
            out.append(reinterpret_cast<char*>(props), 5);
            // The body buffer gets input plus half plus 1 KiB; if it is too small, the encoder
            // fails and this throws.
            std::string body(data.size() + data.size() / 2 + 1024, '\0');
            std::size_t pos = 0;
            if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                       data.size(), reinterpret_cast<std::uint8_t*>(body.data()), &pos,
                                       body.size()) != LZMA_OK)
                throw std::runtime_error("lzma");
            body.resize(pos);
            return out + body;
        }
        case 93: {
            std::string out(ZSTD_compressBound(data.size()), '\0');
            // A negative level means zstd level 3.
            std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level < 0 ? 3 : level);
            if (ZSTD_isError(n)) throw std::runtime_error("zstd");
            out.resize(n);
            return out;
        }
        case 95: {
            // Method 95 stores a full xz container with a CRC64 check; a negative level means
            // preset 6.
            std::string out(lzma_stream_buffer_bound(data.size()), '\0');
            std::size_t pos = 0;
            if (lzma_easy_buffer_encode(level < 0 ? 6 : static_cast<std::uint32_t>(level), LZMA_CHECK_CRC64, nullptr,
                                        reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                        reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
                throw std::runtime_error("xz");
            out.resize(pos);
            return out;
        }
    }
    // Any method not listed above throws.
    throw std::runtime_error("no compressor for method " + std::to_string(method));
}

// Writes everything as one final fixed-Huffman block: all literals first, then each copy, then
// end-of-block symbol 256.
std::string deflate64_fixed(std::string_view literal, const std::vector<Deflate64Copy>& copies) {
    static constexpr std::uint32_t kLenBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static constexpr unsigned kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static constexpr std::uint32_t kDistBase[] = {1,    2,    3,    4,    5,     7,     9,     13,
                                                  17,   25,   33,   49,   65,    97,    129,   193,
                                                  257,  385,  513,  769,  1025,  1537,  2049,  3073,
                                                  4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    static constexpr unsigned kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,  6,
                                              7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
    BitWriter w;
    w.bits(1, 1);  // last block
    w.bits(1, 2);  // fixed Huffman
    for (unsigned char c : literal) fixed_literal(w, c);
    for (const auto& cp : copies) {
        // Lengths outside 3..258 take symbol 285, which in deflate64 carries 16 extra bits holding
        // length-3.
        if (cp.length > 258 || cp.length < 3) {
            fixed_literal(w, 285);  // deflate64: 3 + 16 extra bits
            w.bits(cp.length - 3, 16);
        } else {
            // This walks down to the largest base not above the length. For example, length 12
            // stops at i=8 (base 11) and emits symbol 265 plus 1 extra bit valued 1.
            unsigned i = 27;
            while (kLenBase[i] > cp.length) --i;
            fixed_literal(w, 257 + i);
            w.bits(cp.length - kLenBase[i], kLenExtra[i]);
        }
        // Fixed distance codes are plain 5-bit numbers. Distance 100 gives d=13 (base 97) with 5
        // extra bits valued 3. Distances from 32769 reach codes 30 and 31, which exist only in
        // deflate64.
        unsigned d = 31;
        while (kDistBase[d] > cp.distance) --d;
        w.code(d, 5);
        w.bits(cp.distance - kDistBase[d], kDistExtra[d]);
    }
    fixed_literal(w, 256);
    return w.finish();
}

// In file mode out_ stays empty, so bytes() returns nothing; pos_ advances in both modes.
void ZipWriter::put(std::string_view s) {
    if (file_) {
        if (std::fwrite(s.data(), 1, s.size(), file_) != s.size()) throw std::runtime_error("write failed");
    } else {
        out_.append(s);
    }
    pos_ += s.size();
}

void ZipWriter::add(const EntrySpec& e) {
    // Supplied raw bytes bypass compression entirely, which lets a test store a body that
    // disagrees with `data`.
    std::string body = e.compressed ? *e.compressed : compress(e.method, e.data);
    // The Central record freezes the declared CRC, the sizes and the offset of this local header,
    // which is pos_ before anything is written.
    Central c{e, e.crc ? *e.crc : crc32_of(e.data), body.size(), e.declared_size ? *e.declared_size : e.data.size(),
              pos_};
    // Bit 11 marks a UTF-8 name and bit 3 a data descriptor; extra_flags is ORed in as given.
    std::uint16_t flags = e.extra_flags | (e.utf8_flag ? 0x0800 : 0) | (e.data_descriptor ? 0x0008 : 0);
    // local_size overrides only the local header, so the two headers can disagree.
    std::uint64_t local_usize = e.local_size ? *e.local_size : c.usize;
    std::string h;
    le32(h, 0x04034b50);
    // Version needed to extract: 45 when ZIP64 fields are used, otherwise 20.
    le16(h, e.zip64 ? 45 : 20);
    le16(h, flags);
    le16(h, e.method);
    le16(h, 0);       // time
    le16(h, 0x21);    // date 1980-01-01
    std::string extra = e.extra;
    // With a data descriptor the local CRC is zero, and the sizes are zero, or 0xFFFFFFFF under
    // ZIP64, pointing the reader to the descriptor.
    if (e.data_descriptor) {
        le32(h, 0);
        le32(h, e.zip64 ? 0xFFFFFFFF : 0);
        le32(h, e.zip64 ? 0xFFFFFFFF : 0);
    } else {
        le32(h, c.crc);
        le32(h, sat32(c.csize, e.zip64));
        le32(h, sat32(local_usize, e.zip64));
    }
    // The ZIP64 extra field has tag 1 and 16 bytes, uncompressed then compressed size. It is put
    // before the caller's extra bytes, so it comes first.
    if (e.zip64) {
        std::string z;
        le16(z, 1);
        le16(z, 16);
        le64(z, e.data_descriptor ? 0 : local_usize);
        le64(z, e.data_descriptor ? 0 : c.csize);
        extra = z + extra;
    }
    le16(h, static_cast<std::uint32_t>(e.name.size()));
    le16(h, static_cast<std::uint32_t>(extra.size()));
    put(h);
    put(e.name);
    put(extra);
    put(body);
    // The descriptor carries its signature, the CRC, and 8-byte sizes under ZIP64 or 4-byte sizes
    // otherwise.
    if (e.data_descriptor) {
        std::string d;
        le32(d, 0x08074b50);
        le32(d, c.crc);
        if (e.zip64) {
            le64(d, c.csize);
            le64(d, c.usize);
        } else {
            le32(d, static_cast<std::uint32_t>(c.csize));
            le32(d, static_cast<std::uint32_t>(c.usize));
        }
        put(d);
    }
    // The record is kept only after its bytes are written, so finish() sees entries in file order.
    central_.push_back(std::move(c));
}

void ZipWriter::finish(bool zip64_end, std::uint16_t disk, std::string_view comment) {
    std::uint64_t cd_start = pos_;
    for (const Central& c : central_) {
        const EntrySpec& e = c.entry;
        // Flags are computed exactly as in add(), so both headers agree unless the entry says
        // otherwise.
        std::uint16_t flags = e.extra_flags | (e.utf8_flag ? 0x0800 : 0) | (e.data_descriptor ? 0x0008 : 0);
        std::string extra = e.extra;
        // The central ZIP64 extra is 24 bytes: uncompressed size, compressed size and local header
        // offset. The matching 32-bit fields below are all forced to 0xFFFFFFFF.
        if (e.zip64) {
            std::string z;
            le16(z, 1);
            le16(z, 24);
            le64(z, c.usize);
            le64(z, c.csize);
            le64(z, c.offset);
            extra = z + extra;
        }
        std::string h;
        le32(h, 0x02014b50);
        le16(h, e.version_made_by);
        le16(h, e.zip64 ? 45 : 20);
        le16(h, flags);
        le16(h, e.method);
        le16(h, 0);
        le16(h, 0x21);
        le32(h, c.crc);
        le32(h, sat32(c.csize, e.zip64));
        le32(h, sat32(c.usize, e.zip64));
        le16(h, static_cast<std::uint32_t>(e.name.size()));
        le16(h, static_cast<std::uint32_t>(extra.size()));
        le16(h, 0);  // comment
        le16(h, 0);  // disk
        le16(h, 0);  // internal attributes
        le32(h, e.external_attrs);
        le32(h, sat32(c.offset, e.zip64));
        put(h);
        put(e.name);
        put(extra);
    }
    // The central directory size is the number of bytes written since cd_start.
    std::uint64_t cd_size = pos_ - cd_start;
    std::uint64_t count = central_.size();
    // ZIP64 end records are used when forced, when there are 65535 or more entries, or when the
    // directory starts at or past 4 GiB.
    bool z64 = zip64_end || count >= 0xFFFF || cd_start >= 0xFFFFFFFFull;
    if (z64) {
        std::uint64_t z64_start = pos_;
        std::string r;
        le32(r, 0x06064b50);
        // 44 is the ZIP64 end record length after its own size field (56 bytes minus 12).
        le64(r, 44);
        le16(r, 45);
        le16(r, 45);
        le32(r, disk);
        le32(r, disk);
        le64(r, count);
        le64(r, count);
        le64(r, cd_size);
        le64(r, cd_start);
        // The locator follows and gives the disk and offset of the ZIP64 end record. The total
        // disk count is disk+1, so disk 2 claims 3 disks.
        le32(r, 0x07064b50);
        le32(r, disk);
        le64(r, z64_start);
        le32(r, disk + 1u);
        put(r);
    }
    std::string r;
    le32(r, 0x06054b50);
    le16(r, disk);
    le16(r, disk);
    // When ZIP64 records exist, the classic end record holds 0xFFFF and 0xFFFFFFFF, sending
    // readers to them.
    le16(r, z64 ? 0xFFFF : static_cast<std::uint32_t>(count));
    le16(r, z64 ? 0xFFFF : static_cast<std::uint32_t>(count));
    le32(r, z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_size));
    le32(r, z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_start));
    le16(r, static_cast<std::uint32_t>(comment.size()));
    put(r);
    put(comment);
}

// Truncates any existing file and throws if opening or writing fails.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string photo_like_bytes(std::size_t size, std::uint64_t seed) {
    // A fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t r = rng();
        // About 6 in 256 draws start a repeat. Waiting for 64 bytes keeps i-dist, with dist at
        // most 64, inside the buffer.
        if ((r & 0xFF) < 6 && i >= 64) {
            // a short repeat, as entropy-coded data has now and then
            std::size_t len = 4 + ((r >> 8) & 15), dist = 1 + ((r >> 16) & 63);
            // Copies byte by byte, so an overlapping copy (dist smaller than len) repeats a short
            // pattern; dist 1 gives a run of one byte.
            for (std::size_t k = 0; k < len && i < size; ++k, ++i) out[i] = out[i - dist];
            continue;
        }
        // a mildly skewed byte distribution (min of two draws leans low)
        for (int k = 0; k < 3 && i < size; ++k) {
            // Each draw yields up to three bytes. The first is the smaller of two bytes of r, and
            // the other two are single bytes.
            unsigned a = (r >> (24 + 8 * k)) & 0xFF, b = (r >> (8 * k)) & 0xFF;
            out[i++] = static_cast<char>((k == 0) ? std::min(a, b) : a);
        }
    }
    return out;
}

}  // namespace zv::ziptest
