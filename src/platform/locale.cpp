/*
 * Finds the user's first preferred display language: on Windows from the system's list of
 * preferred UI languages, elsewhere from the locale environment variables, with the encoding and
 * modifier cut off.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::platform {

#ifdef _WIN32
std::optional<std::string> preferred_language() {
    ULONG count = 0, size = 0;
    // The first call only reports the needed size; the filled buffer is a list of null-terminated
    // names.
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return std::nullopt;
    std::wstring buf(size, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size) || count == 0) return std::nullopt;
    // Built from c_str, this stops at the first null, keeping only the first name.
    std::wstring first(buf.c_str());
    if (first.empty()) return std::nullopt;
    std::string out;
    for (wchar_t c : first) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
#else
namespace {
std::optional<std::string> usable(std::string_view v) {
    // "pl_PL.UTF-8@euro" names the language pl_PL; C and POSIX name none.
    auto end = v.find_first_of(".@");
    std::string_view lang = v.substr(0, end);
    if (lang.empty() || lang == "C" || lang == "POSIX") return std::nullopt;
    return std::string(lang);
}
}  // namespace

std::optional<std::string> preferred_language() {
    if (const char* l = std::getenv("LANGUAGE"); l && *l) {
        std::string_view list(l);
        auto first = list.substr(0, list.find(':'));
        if (auto u = usable(first)) return u;
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first set, non-empty variable decides alone: LC_ALL=C gives nothing rather than
        // falling through to LANG.
        if (const char* v = std::getenv(var); v && *v) return usable(v);
    }
    return std::nullopt;
}
#endif

}  // namespace zv::platform
