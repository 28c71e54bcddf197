// Entry names: decoding the stored bytes to UTF-8 text and turning a name
// into a relative path that cannot leave the folder it is extracted into.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::zip {

// Names without the UTF-8 flag are code page 437.
std::string decode_cp437(std::string_view raw);

// True when the name ends with a slash or a backslash.
bool is_directory_name(std::string_view name);

// The name as path components below the extraction folder, or nothing when the
// name is unsafe: a NUL, a leading separator (absolute, UNC or device path), a
// drive letter, a ".." that would climb above the top, or a component made
// only of dots and spaces. Slashes and backslashes both separate; "." and
// empty components vanish and inner ".." is resolved lexically. Characters
// that Windows cannot hold in a name (the colon among them) become "_",
// trailing dots and spaces are cut, and device names (CON, NUL, COM1, ...)
// get a leading "_". An empty list means the folder itself.
std::optional<std::vector<std::string>> safe_relative_components(std::string_view name);

}  // namespace zv::zip
