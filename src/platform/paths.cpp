#include "platform/paths.h"

#include <cstdlib>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

namespace zv::platform {

namespace {

#ifdef _WIN32
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    if (FAILED(hr) || raw == nullptr) {
        if (raw) CoTaskMemFree(raw);
        return AppError::other("unknown path");
    }
    std::filesystem::path p(raw);
    CoTaskMemFree(raw);
    return p;
}
#else
// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under $HOME. Relative values are ignored, as the XDG rules say.
Result<std::filesystem::path> xdg_dir(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v && v[0] == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home || home[0] != '/') return AppError::other("unknown path");
    return std::filesystem::path(home) / fallback_under_home;
}
#endif

}  // namespace

Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
#ifdef _WIN32
    ZV_TRY_ASSIGN(auto base, known_folder(FOLDERID_RoamingAppData));
#else
    // The database, the settings and the card cache are data, not
    // configuration: they live where Linux programs keep their data.
    ZV_TRY_ASSIGN(auto base, xdg_dir("XDG_DATA_HOME", ".local/share"));
#endif
    return base / identifier;
}

Result<std::filesystem::path> app_log_dir(const std::string& identifier) {
#ifdef _WIN32
    ZV_TRY_ASSIGN(auto base, known_folder(FOLDERID_LocalAppData));
#else
    ZV_TRY_ASSIGN(auto base, xdg_dir("XDG_DATA_HOME", ".local/share"));
#endif
    return base / identifier / "logs";
}

}  // namespace zv::platform
