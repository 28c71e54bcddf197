/*
 * Shows a file selected in the desktop's file browser. On Windows, explorer.exe is given a /select
 * argument. Elsewhere, gdbus asks the FileManager1 service, and when that call fails the parent
 * folder is opened instead. file_uri builds the address that service is given.
 */
#include "platform/reveal.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/opener.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace zv::platform {

std::string file_uri(const std::filesystem::path& absolute) {
    std::string out = "file://";
    for (unsigned char c : absolute.generic_u8string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

Status reveal_path(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file fails up front with the standard "no such file" text, before any program is
    // started.
    if (!std::filesystem::exists(file, ec)) {
        return AppError::other(std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    const auto absolute = std::filesystem::absolute(file, ec);
    if (ec) return AppError::other(ec.message());
#ifdef _WIN32
    const std::wstring params = L"/select,\"" + absolute.wstring() + L"\"";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpFile = L"explorer.exe";
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return AppError::other(std::system_category().message(static_cast<int>(GetLastError())));
    return {};
#else
    // The address goes as one GVariant string literal: quotes and backslashes
    // cannot occur in it, since file_uri escapes them.
    const std::string items = fmt::format("['{}']", file_uri(absolute));
    auto shown = run_process("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                       "/org/freedesktop/FileManager1", "--method",
                                       "org.freedesktop.FileManager1.ShowItems", items, ""},
                             std::chrono::seconds(10));
    // Any gdbus failure, including its 10 s limit, falls back to opening the folder, where the
    // file is not selected.
    if (shown.ok()) return {};
    return open_path(absolute.parent_path());
#endif
}

}  // namespace zv::platform
