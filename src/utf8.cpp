/*
 * Checks, re-encodes and trims UTF-8 by hand. utf8_lossy walks the input with scan_sequence,
 * copying each well-formed sequence and putting one replacement character in place of each maximal
 * invalid prefix. trim_white_space reads code points with decode_at and tests them with
 * is_white_space; decode_at does not check continuation bytes, so it expects text that is already
 * valid, such as utf8_lossy's output. append_utf8 writes one code point in the same 1 to 4 byte
 * layout that decode_at reads.
 */
#include "utf8.h"

#include <cstdint>

namespace zv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or the number of bytes of
// the maximal invalid prefix (at least 1) with `valid` false.
std::size_t scan_sequence(std::string_view s, std::size_t i, bool& valid) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    valid = false;
    if (b0 < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t need = 0;
    // Narrowing the second byte for E0, ED, F0 and F4 rejects overlong forms, surrogates and code
    // points past U+10FFFF. For example, E0 80 80 fails on 0x80 < 0xA0 and returns 1.
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;  // stray continuation byte, C0, C1, F5..FF
    }
    std::size_t got = 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends inside a sequence returns the bytes seen so far, so a trailing "E2 82"
        // gives 2 with valid false and becomes one replacement.
        if (i + k >= s.size()) return 1 + got;
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const std::uint8_t l = (k == 1) ? lo : 0x80;
        const std::uint8_t h = (k == 1) ? hi : 0xBF;
        // For F0 9F 41 the third byte fails, 2 is returned, and 0x41 is scanned next as its own
        // ASCII character.
        if (b < l || b > h) return 1 + got;
        ++got;
    }
    valid = true;
    return 1 + need;
}

// Decodes one code point of valid UTF-8 at `i`; `len` receives its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // A sequence cut short by the end yields U+FFFD with length 1, so callers still move forward.
    if (i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For C3
    // A9: 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    len = n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Valid input comes out at the same size; each invalid byte can grow into three.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool valid = false;
        const std::size_t n = scan_sequence(bytes, i, valid);
        if (valid) {
            out.append(bytes.substr(i, n));
        } else {
            out.append(kReplacement);
        }
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    // The second scan remembers the end of the last character that is not white space, so inner
    // white space stays. Text that is all white space leaves begin at the end and returns empty.
    std::size_t end = begin;
    std::size_t keep_end = begin;  // end of the last character that is not white space
    while (end < text.size()) {
        std::size_t len = 1;
        const char32_t c = decode_at(text, end, len);
        end += len;
        if (!is_white_space(c)) keep_end = end;
    }
    return std::string(text.substr(begin, keep_end - begin));
}

}  // namespace zv
