// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3..65538) and distance
// codes 30 and 31 (up to 65536 back). zlib does not decode it, so this is a
// small inflater of our own; it also reads plain deflate when asked, which
// the tests use to check it against zlib.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "download/zip/decoders.h"

namespace zv::zip {

class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(bool deflate64 = true);
    Result<std::size_t> read(CompressedInput& in, std::span<std::uint8_t> out) override;

    // A canonical Huffman code as one lookup table indexed by the next
    // `bits` input bits (least significant first); each entry holds
    // symbol << 4 | code length, 0 for bit patterns that are no code.
    struct Huffman {
        std::vector<std::uint16_t> table;
        unsigned bits = 0;
    };

private:
    enum class State { Header, Stored, Codes, Done };

    Status fill(CompressedInput& in, unsigned n);
    Result<std::uint32_t> bits(CompressedInput& in, unsigned n);
    Result<unsigned> decode(CompressedInput& in, const Huffman& h);
    Status read_header(CompressedInput& in);
    Status read_dynamic_tables(CompressedInput& in);

    bool deflate64_;
    State state_ = State::Header;
    bool last_block_ = false;
    std::uint64_t bitbuf_ = 0;
    unsigned bitcnt_ = 0;
    std::uint32_t stored_left_ = 0;
    std::uint32_t copy_len_ = 0;
    std::uint32_t copy_dist_ = 0;
    std::uint64_t total_out_ = 0;
    std::vector<std::uint8_t> window_;  // the last 64 KiB of output, circular
    Huffman lit_;
    Huffman dist_;
};

}  // namespace zv::zip
