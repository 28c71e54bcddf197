// Opening a file or folder with the program the user's system uses for it.
#pragma once

#include <chrono>
#include <filesystem>

#include "result.h"

namespace zv::platform {

// How long the desktop's launcher ("gio open") may take to hand the path to
// the default program before it is given up on.
inline constexpr std::chrono::milliseconds kOpenHandOverLimit{std::chrono::seconds(30)};

// Opens `path` with its default program and returns once the system has
// taken the request. The program that opens the path is started in a session
// of its own and is never waited for or stopped: closing it is the user's
// business. Fails with AppError::Other carrying the system's text when the
// path does not exist or the system refuses.
//
// Linux: GIO's default handler ("gio open"), waited for at most
// `hand_over_limit` (on a time-out only the launcher itself is stopped); when
// GIO is not installed, xdg-open, which on a plain desktop runs the program
// in the foreground, so it is started and left to run, and only a failure to
// start it is reported. Windows: the shell's default action.
Status open_path(const std::filesystem::path& path, std::chrono::milliseconds hand_over_limit = kOpenHandOverLimit);

}  // namespace zv::platform
