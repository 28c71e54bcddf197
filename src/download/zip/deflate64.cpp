/*
 * Decodes a deflate or Deflate64 stream as a resumable state machine that stops whenever the
 * caller's buffer is full. Bits come LSB-first from CompressedInput into a 64-bit buffer through
 * fill, bits and decode. read_header picks each block's kind and tables. read() then emits stored
 * bytes or literals and matches, carrying an unfinished match in copy_len_ and copy_dist_ into the
 * next call. Every output byte also goes into a 64 KiB ring indexed by total_out_, which is where
 * matches copy from.
 */
#include "download/zip/deflate64.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zv::zip {

namespace {

// A power of two, so masking with kWindowMask wraps the ring index. Plain deflate uses the same
// ring; its 32 KiB limit is checked at the distance.
constexpr std::size_t kWindow = 65536;
constexpr std::size_t kWindowMask = kWindow - 1;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base plus kDistExtra extra bits. Code 31 is base 49153 plus 14 bits, reaching 65536; codes 30
// and 31 are accepted only for Deflate64.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

AppError data_error(const std::string& what) { return AppError::other("deflate64 data error: " + what); }

// Builds the lookup table; lengths of 0 mean "no code". Over-subscribed
// codes are refused; incomplete ones are allowed (a lone distance code is
// legal) and their unused patterns stay invalid.
Status build_huffman(const std::uint8_t* lengths, unsigned count, Deflate64Decoder::Huffman& h) {
    // Lengths must be at most 15 to index bl_count. The callers give 3-bit values, symbols below
    // 16 or the fixed lengths.
    unsigned bl_count[16] = {};
    unsigned max_len = 0;
    for (unsigned i = 0; i < count; ++i) {
        bl_count[lengths[i]]++;
        max_len = std::max<unsigned>(max_len, lengths[i]);
    }
    // Unused symbols are dropped so that they don't count as codes in the check below.
    bl_count[0] = 0;
    // left counts the free patterns at each length: it doubles per level, less the codes used
    // there. Three codes of length 1 give 2 - 3 = -1 and are refused.
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - static_cast<int>(bl_count[len]);
        if (left < 0) return data_error("over-subscribed code");
    }
    unsigned next_code[16] = {};
    // Canonical codes. Lengths {1,2,2} give next_code[1] = 0 and next_code[2] = (0+1)<<1 = 2, so
    // the codes are 0, 10 and 11.
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        code = (code + bl_count[len - 1]) << 1;
        next_code[len] = code;
    }
    // At least 1 bit, so a set with no codes still gets a two-slot table of zeros, which decode
    // rejects.
    h.bits = std::max(1u, max_len);
    h.table.assign(std::size_t{1} << h.bits, 0);
    for (unsigned sym = 0; sym < count; ++sym) {
        unsigned len = lengths[sym];
        if (len == 0) continue;
        unsigned c = next_code[len]++;
        unsigned rev = 0;
        // Codes are stored MSB-first but the bit buffer yields LSB-first, so each code is reversed
        // to match the order in which its bits arrive.
        for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
        auto entry = static_cast<std::uint16_t>(sym << 4 | len);
        // Every slot whose low len bits equal rev gets the entry; the higher bits belong to
        // whatever follows. A 2-bit code with rev 1 in a 3-bit table fills slots 1 and 5.
        for (std::size_t k = rev; k < h.table.size(); k += std::size_t{1} << len) h.table[k] = entry;
    }
    return {};
}

}  // namespace

Deflate64Decoder::Deflate64Decoder(bool deflate64) : deflate64_(deflate64), window_(kWindow) {}

// Loads whole bytes until at least n bits are present, possibly more, and consumes them from the
// input. The surplus lives only in bitbuf_. Running out of input is not an error here.
Status Deflate64Decoder::fill(CompressedInput& in, unsigned n) {
    while (bitcnt_ < n) {
        ZV_TRY_ASSIGN(auto chunk, in.peek());
        if (chunk.empty()) return {};  // the caller decides whether that is too few
        std::size_t k = 0;
        // Stopping at 56 bits keeps each 8-bit shift inside the 64-bit buffer.
        while (k < chunk.size() && bitcnt_ <= 56) {
            bitbuf_ |= std::uint64_t{chunk[k++]} << bitcnt_;
            bitcnt_ += 8;
        }
        in.consume(k);
    }
    return {};
}

Result<std::uint32_t> Deflate64Decoder::bits(CompressedInput& in, unsigned n) {
    if (n == 0) return std::uint32_t{0};
    ZV_TRY(fill(in, n));
    if (bitcnt_ < n) return data_error("stream ends early");
    auto v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
}

Result<unsigned> Deflate64Decoder::decode(CompressedInput& in, const Huffman& h) {
    // At the end of the stream fewer than h.bits bits may be loaded and the missing high bits read
    // as zero. A looked-up code is therefore accepted only if its own length fits in what is
    // really there.
    if (bitcnt_ < h.bits) ZV_TRY(fill(in, h.bits));
    std::uint16_t e = h.table[bitbuf_ & ((std::uint64_t{1} << h.bits) - 1)];
    unsigned len = e & 15u;
    if (len == 0) return data_error("invalid code");
    if (len > bitcnt_) return data_error("stream ends early");
    bitbuf_ >>= len;
    bitcnt_ -= len;
    return static_cast<unsigned>(e >> 4);
}

Status Deflate64Decoder::read_dynamic_tables(CompressedInput& in) {
    ZV_TRY_ASSIGN(std::uint32_t hlit, bits(in, 5));
    ZV_TRY_ASSIGN(std::uint32_t hdist, bits(in, 5));
    ZV_TRY_ASSIGN(std::uint32_t hclen, bits(in, 4));
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // Deflate64 needs no distance limit here, since 5 bits plus 1 allow at most 32 distance codes.
    if (hlit > 286 || (!deflate64_ && hdist > 30)) return data_error("too many length or distance codes");

    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t cl_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        ZV_TRY_ASSIGN(std::uint32_t v, bits(in, 3));
        cl_lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman cl;
    ZV_TRY(build_huffman(cl_lengths, 19, cl));

    // Sized for the largest hlit + hdist; unfilled lengths stay 0.
    std::uint8_t lengths[286 + 32] = {};
    unsigned n = 0;
    while (n < hlit + hdist) {
        ZV_TRY_ASSIGN(unsigned sym, decode(in, cl));
        if (sym < 16) {
            lengths[n++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros, and 18 gives 11 to
        // 138 zeros (r = 127 gives 138).
        if (sym == 16) {
            if (n == 0) return data_error("repeat with no previous length");
            value = lengths[n - 1];
            ZV_TRY_ASSIGN(std::uint32_t r, bits(in, 2));
            repeat = 3 + r;
        } else if (sym == 17) {
            ZV_TRY_ASSIGN(std::uint32_t r, bits(in, 3));
            repeat = 3 + r;
        } else {
            ZV_TRY_ASSIGN(std::uint32_t r, bits(in, 7));
            repeat = 11 + r;
        }
        // Literal and distance lengths form one array, so a run may cross from one into the other
        // but not past both.
        if (n + repeat > hlit + hdist) return data_error("code lengths overflow");
        std::memset(lengths + n, value, repeat);
        n += repeat;
    }
    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0) return data_error("no end-of-block code");
    ZV_TRY(build_huffman(lengths, hlit, lit_));
    ZV_TRY(build_huffman(lengths + hlit, hdist, dist_));
    return {};
}

Status Deflate64Decoder::read_header(CompressedInput& in) {
    ZV_TRY_ASSIGN(std::uint32_t head, bits(in, 3));
    last_block_ = (head & 1u) != 0;
    switch (head >> 1) {
        case 0: {
            // Stored: skip to the byte boundary, then LEN and its complement.
            ZV_TRY(bits(in, bitcnt_ % 8));
            ZV_TRY_ASSIGN(std::uint32_t len, bits(in, 16));
            ZV_TRY_ASSIGN(std::uint32_t nlen, bits(in, 16));
            if ((len ^ 0xFFFFu) != nlen) return data_error("stored block length check fails");
            stored_left_ = len;
            state_ = State::Stored;
            return {};
        }
        case 1: {
            // The fixed code: literals 0-143 in 8 bits, 144-255 in 9, 256-279 in 7, 280-287 in 8,
            // and 32 distance codes of 5 bits.
            std::uint8_t lengths[288 + 32];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            std::memset(lengths + 288, 5, 32);
            ZV_TRY(build_huffman(lengths, 288, lit_));
            ZV_TRY(build_huffman(lengths + 288, 32, dist_));
            state_ = State::Codes;
            return {};
        }
        case 2:
            ZV_TRY(read_dynamic_tables(in));
            state_ = State::Codes;
            return {};
        default: return data_error("invalid block type");
    }
}

// A match left pending from the last call is finished first. The result is 0 only once the stream
// is done.
Result<std::size_t> Deflate64Decoder::read(CompressedInput& in, std::span<std::uint8_t> out) {
    std::size_t n = 0;
    auto put = [&](std::uint8_t b) {
        window_[total_out_ & kWindowMask] = b;
        ++total_out_;
        out[n++] = b;
    };
    while (n < out.size()) {
        if (copy_len_ > 0) {
            std::size_t k = std::min<std::size_t>(copy_len_, out.size() - n);
            // Byte by byte from the ring, so an overlapping match repeats fresh output: distance 1
            // with length 5 copies the last byte five times.
            for (std::size_t i = 0; i < k; ++i) put(window_[(total_out_ - copy_dist_) & kWindowMask]);
            copy_len_ -= static_cast<std::uint32_t>(k);
            continue;
        }
        switch (state_) {
            case State::Done: return n;
            case State::Header: ZV_TRY(read_header(in)); break;
            case State::Stored: {
                if (stored_left_ == 0) {
                    state_ = last_block_ ? State::Done : State::Header;
                    break;
                }
                // These bytes were already consumed from the input by fill, so they must come out
                // of the bit buffer first. The buffer is byte-aligned since the header skip.
                if (bitcnt_ >= 8) {  // whole bytes already pulled into the bit buffer
                    ZV_TRY_ASSIGN(std::uint32_t b, bits(in, 8));
                    put(static_cast<std::uint8_t>(b));
                    --stored_left_;
                    break;
                }
                ZV_TRY_ASSIGN(auto chunk, in.peek());
                if (chunk.empty()) return data_error("stream ends early");
                // Bulk copy, bounded by the bytes at hand, the room in out and the block's
                // remaining length.
                std::size_t k = std::min({chunk.size(), out.size() - n, std::size_t{stored_left_}});
                for (std::size_t i = 0; i < k; ++i) put(chunk[i]);
                in.consume(k);
                stored_left_ -= static_cast<std::uint32_t>(k);
                break;
            }
            case State::Codes: {
                ZV_TRY_ASSIGN(unsigned sym, decode(in, lit_));
                if (sym < 256) {
                    put(static_cast<std::uint8_t>(sym));
                    break;
                }
                if (sym == 256) {
                    state_ = last_block_ ? State::Done : State::Header;
                    break;
                }
                unsigned li = sym - 257;
                if (li >= 29) return data_error("invalid length code");
                std::uint32_t length;
                // In Deflate64, symbol 285 takes 16 extra bits, giving lengths 3 to 65538.
                if (li == 28 && deflate64_) {
                    ZV_TRY_ASSIGN(std::uint32_t extra, bits(in, 16));
                    length = 3 + extra;
                } else {
                    ZV_TRY_ASSIGN(std::uint32_t extra, bits(in, kLengthExtra[li]));
                    length = kLengthBase[li] + extra;
                }
                ZV_TRY_ASSIGN(unsigned ds, decode(in, dist_));
                if (ds >= (deflate64_ ? 32u : 30u)) return data_error("invalid distance code");
                ZV_TRY_ASSIGN(std::uint32_t dextra, bits(in, kDistExtra[ds]));
                std::uint32_t dist = kDistBase[ds] + dextra;
                // A match cannot reach before the first output byte, nor beyond 64 KiB (32 KiB in
                // plain deflate).
                if (dist > total_out_ || dist > (deflate64_ ? kWindow : 32768u))
                    return data_error("distance too far back");
                // The copy itself runs at the top of the loop, so it may be split across calls.
                copy_len_ = length;
                copy_dist_ = dist;
                break;
            }
        }
    }
    return n;
}

}  // namespace zv::zip
