// Verification of minisign signatures (Ed25519 through libsodium), the form
// in which update packages are signed. Both the legacy form ("Ed", signature
// over the bytes) and the pre-hashed form ("ED", signature over the BLAKE2b-512
// of the bytes) are accepted; the trusted comment's global signature must
// verify as well.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace zv {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The text of a minisign public-key file (comment line, key line) or just its key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The updater setting: Base64 of a public-key file.
Result<MinisignPublicKey> decode_updater_pubkey(std::string_view base64_of_file);
// The text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Success only when `data` is exactly the signed bytes and the signature was
// made by `key`.
Status minisign_verify(const MinisignPublicKey& key, std::string_view signature_file_text, std::string_view data);

}  // namespace zv
