/*
 * Forwards CRC-32 updates over a byte span to ISA-L's reflected gzip CRC.
 */
#include "download/zip/crc32.h"

#include <isa-l/crc.h>

namespace zv::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace zv::zip
