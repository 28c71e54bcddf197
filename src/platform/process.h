// Running an outside program (the printer list, the print program) and
// collecting what it wrote.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zv::platform {

// How long an outside program may run before it is killed. A hung printer
// program would otherwise stop every later print for good.
inline constexpr std::chrono::milliseconds kProcessTimeLimit{std::chrono::minutes(2)};

// Runs `program` (a bare name found through the program search, or a path)
// with `args`, each passed as one argument of its own: no shell ever sees
// them. The child gets the program's environment with LC_ALL set to "C", no
// window, no standard input, and one pipe each for standard output and
// standard error, both read to their end at the same time.
//
// Answers the whole standard output (UTF-8, invalid sequences as U+FFFD,
// not trimmed) when the child exits with code 0. Fails with AppError::Other:
//  - "Nie udało się uruchomić {program}: {system text}" when it cannot start,
//  - "{program} zakończył się błędem: {trimmed standard error}" for an exit
//    code other than 0; a child ended by a signal fails the same way, with the
//    signal named,
//  - "{program} nie zakończył się w ciągu {limit} i został zatrzymany." when it
//    runs past `time_limit`; the child (and what it started) is killed.
Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit = kProcessTimeLimit);

// The Windows command line for `program` and `args`: each argument quoted so
// that the C runtime's argument splitting gives it back unchanged.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);
// One argument quoted for that command line (left as it is when it needs no quotes).
std::string quote_windows_argument(std::string_view arg);

}  // namespace zv::platform
