#include "download/folder_check.h"

#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zv {

namespace {

#ifdef _WIN32
bool write_probe(const std::filesystem::path& probe) {
    std::error_code ec;
    std::filesystem::remove(probe, ec);  // a link is removed, never followed
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << "zv";
    out.close();
    return static_cast<bool>(out);
}
#else
bool write_probe(const std::filesystem::path& probe) {
    // Remove whatever stands under the name (a stale probe, or a link that
    // would otherwise be written through), then create the file afresh.
    ::unlink(probe.c_str());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char data[2] = {'z', 'v'};
    std::size_t done = 0;
    bool ok = true;
    while (done < sizeof data) {
        ssize_t n = ::write(fd, data + done, sizeof data - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}
#endif

}  // namespace

bool probe_folder_writable(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;  // follows links to the folder
    const auto probe = folder / kWriteProbeName;
    bool written = write_probe(probe);
    std::filesystem::remove(probe, ec);  // a failed removal is left for the next probe
    return written;
}

Job<bool> probe_folder_task(std::filesystem::path folder) {
    return spawn_blocking([folder = std::move(folder)]() -> Result<bool> { return probe_folder_writable(folder); });
}

bool check_download_folder(const std::string& folder, std::chrono::milliseconds limit) {
    if (folder.empty()) return false;
    // The folder is UTF-8 text (the setting), read as such on every platform.
    const std::u8string text(reinterpret_cast<const char8_t*>(folder.data()), folder.size());
    return await_probe(probe_folder_task(std::filesystem::path(text)), limit);
}

bool await_probe(Job<bool> job, std::chrono::milliseconds limit) {
    auto answer = job.wait_for(limit);
    return answer && answer->ok() && answer->value();
}

}  // namespace zv
