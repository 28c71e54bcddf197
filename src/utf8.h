// UTF-8 helpers. Text that other programs, peers or archives wrote is taken
// as UTF-8 without ever failing: what cannot be decoded becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Decodes `bytes` as UTF-8; each maximal invalid or incomplete sequence
// becomes one U+FFFD, the rest stays as it is.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Cuts Unicode White_Space characters from both ends of valid UTF-8 text.
std::string trim_white_space(std::string_view text);

}  // namespace zv
