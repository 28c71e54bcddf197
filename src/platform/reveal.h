// Showing a file in the system file browser with the file selected.
#pragma once

#include <filesystem>

#include "result.h"

namespace zv::platform {

// Opens the file's folder in the file browser with the file selected. Linux:
// the desktop's file-manager service (org.freedesktop.FileManager1) when it
// answers, else the folder opened with its default program. Windows: the
// shell's own "select" form. Fails with Other carrying the system's text.
Status reveal_path(const std::filesystem::path& file);

// The file:// address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace zv::platform
