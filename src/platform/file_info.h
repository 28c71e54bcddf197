// File facts read without following symbolic links, for clean-ups that must
// never act through a link.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace zv::platform {

// The entry's own last-modification time (a link's own, not its target's);
// nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_time_nofollow(const std::filesystem::path& path);

}  // namespace zv::platform
