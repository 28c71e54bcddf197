#include "platform/file_info.h"

#ifdef _WIN32
#include <system_error>
#else
#include <sys/stat.h>
#endif

namespace zv::platform {

std::optional<std::chrono::system_clock::time_point> modified_time_nofollow(const std::filesystem::path& path) {
#ifdef _WIN32
    // A link's own time is what the directory entry holds; the standard
    // library reads the target's, so links are treated through their status
    // by the caller and only plain entries come here.
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // file_clock::to_sys rather than clock_cast, which MinGW's library lacks.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
#endif
}

}  // namespace zv::platform
