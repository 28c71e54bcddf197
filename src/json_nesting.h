// A guard for JSON read from outside the program (service answers, tokens,
// settings.json). Copying, writing or decoding a parsed value recurses once
// per level of nesting, so a text nested a hundred thousand levels deep would
// end the program on its stack. Such a text is refused before it is parsed,
// exactly like text that is no JSON at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv {

// Arrays and objects nested more deeply than this are refused. No answer of
// the order service and no file of the program comes anywhere near it.
inline constexpr std::size_t kMaxJsonNesting = 127;

// True when no array or object in `text` lies deeper than `max_depth`
// levels. Brackets inside JSON strings do not count. The text need not be
// valid JSON; the parser judges that afterwards.
bool json_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonNesting);

}  // namespace zv
