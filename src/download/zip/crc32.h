// CRC-32 (the ZIP and gzip polynomial, reflected) through ISA-L, which picks
// the carry-less multiply path the processor offers; several times faster
// than zlib's table-driven crc32, which mattered once the decompressors
// themselves got fast. Chains like zlib's: crc32_update(crc32_update(0, a), b)
// is the CRC of a followed by b.
#pragma once

#include <cstdint>
#include <span>

namespace zv::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace zv::zip
