// Text that other programs or peers wrote, taken as UTF-8 without ever
// failing: what cannot be decoded becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

// Decodes `bytes` as UTF-8; each maximal invalid or incomplete sequence
// becomes one U+FFFD, the rest stays as it is.
std::string utf8_lossy(std::string_view bytes);

// Cuts Unicode White_Space characters from both ends of valid UTF-8 text.
std::string trim_white_space(std::string_view text);

}  // namespace zv::platform
