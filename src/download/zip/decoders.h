// Decompressors behind one streaming interface. Each pulls compressed bytes
// from a CompressedInput (one entry's data range, read in fixed blocks) and
// writes into the caller's buffer, so none holds more than its own window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "download/zip/byte_source.h"
#include "result.h"

namespace zv::zip {

class CompressedInput {
public:
    static constexpr std::size_t kBlock = 256 * 1024;

    CompressedInput(ByteSource& source, std::uint64_t offset, std::uint64_t length)
        : source_(source), next_offset_(offset), left_(length) {}

    // The unread bytes at hand, refilled from the source when none are left;
    // empty only when the entry's compressed data is used up.
    Result<std::span<const std::uint8_t>> peek();
    void consume(std::size_t n) { pos_ += n; }
    // Copies exactly out.size() bytes (for small headers inside the data).
    Status read_exact(std::span<std::uint8_t> out, const char* what);
    // Compressed bytes not yet consumed.
    std::uint64_t remaining() const { return left_ + (len_ - pos_); }

private:
    ByteSource& source_;
    std::uint64_t next_offset_;
    std::uint64_t left_;  // bytes of the range not yet loaded into buf_
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Writes up to out.size() (> 0) bytes; 0 once the stream has ended.
    // Errors are Other with the decompressor's text.
    virtual Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) = 0;

protected:
    // Waits until no other thread's decoder holds a large window; kept until
    // this decoder is gone (after the subclass has freed its window).
    void take_large_window_permit();

private:
    std::unique_lock<std::recursive_mutex> permit_;
};

// The decompressor for a method; LZMA reads its small header from `in` here.
Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, CompressedInput& in,
                                              std::uint64_t uncompressed_size);

}  // namespace zv::zip
