// The process feature: the program's own path and arguments, remembered at
// start, and restarting the program in place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace zv {

// Called first thing in main: remembers the executable's path (before an
// update may replace the file) and the arguments.
void remember_process_start(int argc, char** argv);
const std::filesystem::path& process_executable();
const std::vector<std::string>& process_arguments();

// Replaces this process with a fresh start of the program (the file now at
// the executable's path, with the same arguments). Returns only on failure.
Status restart_process();

}  // namespace zv
