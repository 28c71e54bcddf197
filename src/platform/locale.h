// The user's first preferred display language, as the system reports it.
#pragma once

#include <optional>
#include <string>

namespace zv::platform {

// A language tag such as "pl-PL" or "pl_PL", or nothing when the system
// names none. Linux: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG ("C" and "POSIX" name no language). Windows: the first entry of the
// user's preferred UI languages.
std::optional<std::string> preferred_language();

}  // namespace zv::platform
