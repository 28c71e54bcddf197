// The program's time text: UTC as "%Y-%m-%d %H:%M:%S", nothing else. Every
// stored time has this one form, so SQL compares times as text and text order
// is time order.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zv {

// `unix_seconds` as time text. Values outside years 0000-9999 are held at
// those ends, so the text keeps its 19 characters and its order.
std::string utc_time_text(std::int64_t unix_seconds);

std::int64_t unix_seconds_now();

// The time text of now minus `seconds` (saturating, never overflowing).
std::string utc_time_text_seconds_ago(std::int64_t seconds);

}  // namespace zv
