/*
 * Parses minisign key and signature text and checks a signature with libsodium. Both parsers split
 * the text with lines_of, decode one base64 line with base64_decode and cut the fixed-size result
 * at byte offsets. minisign_verify then matches key ids and runs two Ed25519 checks: one over the
 * data or its generic hash, one over the signature followed by the trusted comment. sodium_ready
 * makes sure sodium_init has run first.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zv {
namespace {

bool sodium_ready() {
    // A function-local static is initialized once even with concurrent callers, so sodium_init
    // runs a single time and its result is reused.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Splits on '\n' and drops one '\r' per line: "a\r\nb\n" gives {"a","b"}; a final newline adds no
// empty line, but a blank middle line stays as an empty element.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

AppError bad(const std::string& what) { return AppError::other("update signature: " + what); }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return AppError::other("libsodium unavailable");
    // Three bytes per four characters plus slack: 56 characters give room for 45 bytes, and len
    // then trims to the 42 decoded.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Whitespace is skipped, and end must reach the end of the text, so trailing non-base64
    // characters fail the whole decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return AppError::other("invalid base64 text");
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    sodium_ready();
    // The encoded length counts a terminating zero, which the strlen resize removes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = lines_of(text);
    std::string_view key_line;
    // Lines after the key line are ignored; a lone line is taken as the key itself.
    if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) key_line = lines[1];
    else if (lines.size() == 1) key_line = lines[0];
    else return bad("malformed public key");
    auto raw = base64_decode(key_line);
    // 42 bytes: the 2-byte algorithm "Ed", an 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return bad("malformed public key");
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<MinisignPublicKey> decode_updater_pubkey(std::string_view base64_of_file) {
    if (base64_of_file.empty()) return AppError::other("update signature: no public key is configured");
    // Two base64 layers: the setting decodes to the file's text, whose key line is base64 again.
    auto file = base64_decode(base64_of_file);
    if (!file) return bad("malformed public key");
    return parse_minisign_public_key(*file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return bad("malformed signature");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) return bad("malformed signature");
    MinisignSignature s;
    auto alg = raw->substr(0, 2);
    if (alg == "ED") s.prehashed = true;
    else if (alg != "Ed") return bad("unsupported signature algorithm");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // Cutting the prefix with its space leaves exactly the text that the global signature covers.
    s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return bad("malformed signature");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Status minisign_verify(const MinisignPublicKey& key, std::string_view signature_file_text, std::string_view data) {
    if (!sodium_ready()) return AppError::other("libsodium unavailable");
    ZV_TRY_ASSIGN(MinisignSignature sig, parse_minisign_signature(signature_file_text));
    // A different key id is refused before any cryptographic work.
    if (sig.key_id != key.key_id) return bad("signed with another key");
    std::vector<unsigned char> message;
    if (sig.prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
    } else {
        message.assign(data.begin(), data.end());
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return bad("the package does not match its signature");
    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // changing the comment fails here.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return bad("the trusted comment does not match its signature");
    return {};
}

}  // namespace zv
