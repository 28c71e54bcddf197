#include "download/zip/decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "download/zip/deflate64.h"
#include "download/zip/zip_archive.h"

namespace zv::zip {

// Decompressors may ask for a dictionary this large at most; a header asking
// for more is refused rather than allowed to take the machine's memory.
constexpr std::uint64_t kMaxDecoderMemory = 256ull << 20;
// lc/lp/pb in one byte, then the dictionary size.
constexpr unsigned kLzmaPropsSize = 5;
// A decoder whose window (or dictionary) may be larger than this holds the
// large-window permit while it lives, so at most one such window exists at a
// time in the whole process, however many entries and archives are unpacked
// at once; decoders with smaller windows (Deflate, Deflate64, BZip2, most
// Zstandard frames) need none and run side by side.
constexpr std::uint64_t kSmallWindow = 8ull << 20;

namespace {
// Recursive: one thread may hold several readers at once.
std::recursive_mutex& large_window_mutex() {
    static std::recursive_mutex m;
    return m;
}
}  // namespace

void Decoder::take_large_window_permit() {
    if (!permit_.owns_lock()) permit_ = std::unique_lock(large_window_mutex());
}

Result<std::span<const std::uint8_t>> CompressedInput::peek() {
    if (pos_ == len_ && left_ > 0) {
        if (buf_.empty()) buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left_)));
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), left_));
        ZV_TRY_ASSIGN(std::size_t got, source_.read_at(next_offset_, std::span(buf_.data(), want)));
        if (got == 0) return AppError::other("unexpected end of archive in entry data");
        next_offset_ += got;
        left_ -= got;
        pos_ = 0;
        len_ = got;
    }
    return std::span<const std::uint8_t>(buf_.data() + pos_, len_ - pos_);
}

Status CompressedInput::read_exact(std::span<std::uint8_t> out, const char* what) {
    std::size_t done = 0;
    while (done < out.size()) {
        ZV_TRY_ASSIGN(auto chunk, peek());
        if (chunk.empty()) return AppError::other(std::string("entry data too short for ") + what);
        std::size_t n = std::min(chunk.size(), out.size() - done);
        std::memcpy(out.data() + done, chunk.data(), n);
        consume(n);
        done += n;
    }
    return {};
}

namespace {

AppError truncated(const char* method) {
    return AppError::other(std::string(method) + " data ends before the end of its stream");
}

// Every library decoder has the same shape of loop around one call of the
// library: feed what is at hand, stop at the first output, at the end of the
// stream or at an error. `Step` runs the library once and reports the
// bytes used and made and whether the stream ended.
struct StepResult {
    std::size_t used = 0;
    std::size_t made = 0;
    bool ended = false;
};

template <class Step>
Result<std::size_t> pump(CompressedInput& in, std::span<std::uint8_t> out, bool& ended, const char* method,
                         Step&& step) {
    if (ended) return std::size_t{0};
    int idle_rounds = 0;
    for (;;) {
        ZV_TRY_ASSIGN(auto chunk, in.peek());
        ZV_TRY_ASSIGN(StepResult r, step(chunk, out));
        in.consume(r.used);
        if (r.ended) {
            ended = true;
            return r.made;
        }
        if (r.made > 0) return r.made;
        if (r.used == 0) {
            // Nothing moved: with no input left the stream is cut short; with
            // input left the library would spin, which only a broken stream does.
            if (chunk.empty() || ++idle_rounds > 2) return truncated(method);
        } else {
            idle_rounds = 0;
        }
    }
}

class StoredDecoder final : public Decoder {
public:
    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        ZV_TRY_ASSIGN(auto chunk, in.peek());
        std::size_t n = std::min(chunk.size(), out.size());
        if (n > 0) std::memcpy(out.data(), chunk.data(), n);
        in.consume(n);
        return n;
    }
};

unsigned int clamp_uint(std::size_t n) { return static_cast<unsigned int>(std::min<std::size_t>(n, UINT_MAX)); }

const char* isal_error_text(int rc) {
    switch (rc) {
        case ISAL_INVALID_BLOCK: return "invalid block";
        case ISAL_INVALID_SYMBOL: return "invalid symbol";
        case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
        case ISAL_NEED_DICT: return "needs a preset dictionary";
        default: return "corrupt stream";
    }
}

// Raw deflate through ISA-L's inflate: the same streaming contract as zlib's
// (its state holds the 32 KiB window and small buffers, whatever the entry's
// size), about twice zlib's speed on data with many matches.
class IsalInflateDecoder final : public Decoder {
public:
    IsalInflateDecoder() : st_(std::make_unique<inflate_state>()) {
        isal_inflate_init(st_.get());
        st_->crc_flag = ISAL_DEFLATE;  // raw deflate; the reader checks the CRC-32 itself
    }
    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        return pump(in, out, ended_, "deflate", [&](std::span<const std::uint8_t> chunk, std::span<std::uint8_t> o)
                                                    -> Result<StepResult> {
            st_->next_in = const_cast<std::uint8_t*>(chunk.data());
            st_->avail_in = clamp_uint(chunk.size());
            st_->next_out = o.data();
            st_->avail_out = clamp_uint(o.size());
            const std::uint32_t in_before = st_->avail_in, out_before = st_->avail_out;
            const int rc = isal_inflate(st_.get());
            if (rc < 0 || rc == ISAL_NEED_DICT)
                return AppError::other(std::string("deflate data error: ") + isal_error_text(rc));
            return StepResult{in_before - st_->avail_in, out_before - st_->avail_out,
                              st_->block_state == ISAL_BLOCK_FINISH};
        });
    }

private:
    std::unique_ptr<inflate_state> st_;
    bool ended_ = false;
};

// Raw deflate through zlib, which decodes long runs of literals (what
// deflated photographs are made of) faster than ISA-L does.
class ZlibInflateDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create() {
        auto d = std::unique_ptr<ZlibInflateDecoder>(new ZlibInflateDecoder());
        if (inflateInit2(&d->zs_, -MAX_WBITS) != Z_OK) return AppError::other("cannot start the deflate decoder");
        d->live_ = true;
        return std::unique_ptr<Decoder>(std::move(d));
    }
    ~ZlibInflateDecoder() override {
        if (live_) inflateEnd(&zs_);
    }
    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        return pump(in, out, ended_, "deflate", [&](std::span<const std::uint8_t> chunk, std::span<std::uint8_t> o)
                                                    -> Result<StepResult> {
            zs_.next_in = const_cast<Bytef*>(chunk.data());
            zs_.avail_in = clamp_uint(chunk.size());
            zs_.next_out = o.data();
            zs_.avail_out = clamp_uint(o.size());
            unsigned in_before = zs_.avail_in, out_before = zs_.avail_out;
            int rc = inflate(&zs_, Z_NO_FLUSH);
            StepResult r{in_before - zs_.avail_in, out_before - zs_.avail_out, rc == Z_STREAM_END};
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return AppError::other(std::string("deflate data error: ") + (zs_.msg ? zs_.msg : zError(rc)));
            return r;
        });
    }

private:
    ZlibInflateDecoder() = default;
    z_stream zs_{};
    bool live_ = false;
    bool ended_ = false;
};

// Each inflater where it is the faster one. Measured on this kind of data,
// ISA-L decodes matches far faster than zlib but literals slower, and the
// crossing lies near two thirds: an entry that shrank less than that (mostly
// literals, as photographs are) goes to zlib.
Result<std::unique_ptr<Decoder>> make_inflate_decoder(std::uint64_t compressed_size, std::uint64_t uncompressed_size) {
    const bool mostly_literals = static_cast<double>(compressed_size) * 3 >= static_cast<double>(uncompressed_size) * 2;
    if (mostly_literals) return ZlibInflateDecoder::create();
    return std::unique_ptr<Decoder>(std::make_unique<IsalInflateDecoder>());
}

class Bzip2Decoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create() {
        auto d = std::unique_ptr<Bzip2Decoder>(new Bzip2Decoder());
        if (BZ2_bzDecompressInit(&d->bs_, 0, 0) != BZ_OK) return AppError::other("cannot start the bzip2 decoder");
        d->live_ = true;
        return std::unique_ptr<Decoder>(std::move(d));
    }
    ~Bzip2Decoder() override {
        if (live_) BZ2_bzDecompressEnd(&bs_);
    }
    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        return pump(in, out, ended_, "bzip2", [&](std::span<const std::uint8_t> chunk, std::span<std::uint8_t> o)
                                                  -> Result<StepResult> {
            bs_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(chunk.data()));
            bs_.avail_in = clamp_uint(chunk.size());
            bs_.next_out = reinterpret_cast<char*>(o.data());
            bs_.avail_out = clamp_uint(o.size());
            unsigned in_before = bs_.avail_in, out_before = bs_.avail_out;
            int rc = BZ2_bzDecompress(&bs_);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                return AppError::other("bzip2 data error (code " + std::to_string(rc) + ")");
            return StepResult{in_before - bs_.avail_in, out_before - bs_.avail_out, rc == BZ_STREAM_END};
        });
    }

private:
    Bzip2Decoder() = default;
    bz_stream bs_{};
    bool live_ = false;
    bool ended_ = false;
};

const char* lzma_error_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "not in the expected format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "corrupt data";
        case LZMA_BUF_ERROR: return "data ends early";
        case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
        default: return "internal error";
    }
}

// Both LZMA (method 14, raw LZMA1 behind a small ZIP header) and XZ (95).
class LzmaDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create_xz() {
        auto d = std::unique_ptr<LzmaDecoder>(new LzmaDecoder("xz"));
        // Its dictionary size shows only in each block's header.
        d->take_large_window_permit();
        lzma_ret rc = lzma_stream_decoder(&d->ls_, kMaxDecoderMemory, 0);
        if (rc != LZMA_OK) return AppError::other(std::string("cannot start the xz decoder: ") + lzma_error_text(rc));
        return std::unique_ptr<Decoder>(std::move(d));
    }

    // The ZIP LZMA header: version (2 bytes), size of the properties (2 bytes,
    // little-endian, always 5), then the LZMA1 properties themselves.
    static Result<std::unique_ptr<Decoder>> create_lzma(CompressedInput& in, std::uint64_t uncompressed_size) {
        std::uint8_t head[4];
        ZV_TRY(in.read_exact(head, "the LZMA header"));
        unsigned props_size = head[2] | (head[3] << 8);
        if (props_size != kLzmaPropsSize)
            return AppError::other("LZMA header has properties of " + std::to_string(props_size) + " bytes");
        std::uint8_t props[kLzmaPropsSize];
        ZV_TRY(in.read_exact(props, "the LZMA properties"));

        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret rc = lzma_properties_decode(&filters[0], nullptr, props, sizeof props);
        if (rc != LZMA_OK) return AppError::other(std::string("LZMA properties: ") + lzma_error_text(rc));
        // The uncompressed size is known from the directory, and the end
        // marker (general purpose flag bit 1) may or may not follow it.
        auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(*opt, uncompressed_size);
        std::uint64_t need = lzma_raw_decoder_memusage(filters);
        if (need == UINT64_MAX || need > kMaxDecoderMemory) {
            std::free(opt);
            return AppError::other("LZMA dictionary needs more memory than allowed");
        }
        auto d = std::unique_ptr<LzmaDecoder>(new LzmaDecoder("LZMA"));
        if (need > kSmallWindow) d->take_large_window_permit();
        rc = lzma_raw_decoder(&d->ls_, filters);
        std::free(opt);
        if (rc != LZMA_OK) return AppError::other(std::string("cannot start the LZMA decoder: ") + lzma_error_text(rc));
        return std::unique_ptr<Decoder>(std::move(d));
    }

    ~LzmaDecoder() override { lzma_end(&ls_); }

    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        return pump(in, out, ended_, label_, [&](std::span<const std::uint8_t> chunk, std::span<std::uint8_t> o)
                                                 -> Result<StepResult> {
            ls_.next_in = chunk.data();
            ls_.avail_in = chunk.size();
            ls_.next_out = o.data();
            ls_.avail_out = o.size();
            // With the input used up, FINISH lets the decoder say whether the
            // stream may end here.
            lzma_ret rc = lzma_code(&ls_, chunk.empty() ? LZMA_FINISH : LZMA_RUN);
            StepResult r{chunk.size() - ls_.avail_in, o.size() - ls_.avail_out, rc == LZMA_STREAM_END};
            if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR)
                return AppError::other(std::string(label_) + " data error: " + lzma_error_text(rc));
            return r;
        });
    }

private:
    explicit LzmaDecoder(const char* label) : label_(label) {}
    lzma_stream ls_ = LZMA_STREAM_INIT;
    const char* label_;
    bool ended_ = false;
};

class ZstdDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create() {
        auto d = std::unique_ptr<ZstdDecoder>(new ZstdDecoder());
        d->ds_ = ZSTD_createDStream();
        if (!d->ds_) return AppError::other("cannot start the zstd decoder");
        // A frame may not ask for a window above 128 MiB.
        ZSTD_DCtx_setParameter(d->ds_, ZSTD_d_windowLogMax, 27);
        return std::unique_ptr<Decoder>(std::move(d));
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(ds_); }

    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override {
        return pump(in, out, ended_, "zstd", [&](std::span<const std::uint8_t> chunk, std::span<std::uint8_t> o)
                                                 -> Result<StepResult> {
            if (at_frame_start_ && !chunk.empty()) {
                // The frame header says how large a window the frame needs;
                // a header cut by the end of the block at hand counts as large.
                ZSTD_frameHeader h{};
                const std::size_t need = ZSTD_getFrameHeader(&h, chunk.data(), chunk.size());
                if (need != 0 && !ZSTD_isError(need)) take_large_window_permit();
                if (need == 0 && h.frameType == ZSTD_frame && h.windowSize > kSmallWindow) take_large_window_permit();
            }
            ZSTD_inBuffer ib{chunk.data(), chunk.size(), 0};
            ZSTD_outBuffer ob{o.data(), o.size(), 0};
            std::size_t rc = ZSTD_decompressStream(ds_, &ob, &ib);
            if (ZSTD_isError(rc)) return AppError::other(std::string("zstd data error: ") + ZSTD_getErrorName(rc));
            if (ib.pos > 0) at_frame_start_ = false;
            if (rc == 0) at_frame_start_ = true;
            if (rc == 0) frame_complete_ = true;
            else if (ib.pos > 0) frame_complete_ = false;
            // Several frames may follow each other; the stream ends with the
            // input, and only on a frame boundary with everything flushed.
            bool ended = chunk.empty() && frame_complete_ && ob.pos == 0;
            if (ended && in.remaining() != 0) ended = false;
            return StepResult{ib.pos, ob.pos, ended};
        });
    }

private:
    ZstdDecoder() = default;
    ZSTD_DStream* ds_ = nullptr;
    bool at_frame_start_ = true;
    bool frame_complete_ = false;
    bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, CompressedInput& in,
                                              std::uint64_t uncompressed_size) {
    switch (static_cast<Method>(method)) {
        case Method::Stored: return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>());
        case Method::Deflate: return make_inflate_decoder(in.remaining(), uncompressed_size);
        case Method::Deflate64: return std::unique_ptr<Decoder>(std::make_unique<Deflate64Decoder>());
        case Method::BZip2: return Bzip2Decoder::create();
        case Method::Lzma: return LzmaDecoder::create_lzma(in, uncompressed_size);
        case Method::Xz: return LzmaDecoder::create_xz();
        case Method::Zstd: return ZstdDecoder::create();
    }
    return AppError::other("unsupported compression method " + std::to_string(method));
}

}  // namespace zv::zip
