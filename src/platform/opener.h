// Opening a file or folder with the program the user's system uses for it.
#pragma once

#include <filesystem>

#include "result.h"

namespace zv::platform {

// Opens `path` with its default program and returns once the system has
// taken the request (it does not wait for that program). Fails with
// AppError::Other carrying the system's text when the path does not exist or
// the system refuses. Linux: GIO's default handler ("gio open"), else
// xdg-open, with the path as one argument. Windows: the shell's default action.
Status open_path(const std::filesystem::path& path);

}  // namespace zv::platform
