// Where the application keeps its files.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

namespace zv::platform {

// The user's roaming application-data folder joined with `identifier`.
// Linux: $XDG_DATA_HOME (else ~/.local/share) / identifier.
// Windows: the RoamingAppData known folder / identifier.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);

// The folder of the log file.
// Linux: $XDG_DATA_HOME (else ~/.local/share) / identifier / logs.
// Windows: the LocalAppData known folder / identifier / logs.
Result<std::filesystem::path> app_log_dir(const std::string& identifier);

}  // namespace zv::platform
