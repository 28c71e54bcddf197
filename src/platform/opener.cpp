#include "platform/opener.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace zv::platform {

namespace {

// How long the opener program may take to hand the file over.
constexpr std::chrono::milliseconds kOpenTimeLimit{std::chrono::seconds(30)};

#ifndef _WIN32
bool on_program_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}
#endif

}  // namespace

Status open_path(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st)) {
        return AppError::other(ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
#ifdef _WIN32
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = nullptr;  // the default action of the file's type
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return AppError::other(std::system_category().message(static_cast<int>(GetLastError())));
    return {};
#else
    // An absolute path after "--" can never be read as an option.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string target = ec ? path.string() : absolute.string();
    if (on_program_path("gio") || !on_program_path("xdg-open")) {
        ZV_TRY(run_process("gio", {"open", "--", target}, kOpenTimeLimit));
    } else {
        ZV_TRY(run_process("xdg-open", {target}, kOpenTimeLimit));
    }
    return {};
#endif
}

}  // namespace zv::platform
