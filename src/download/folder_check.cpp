#include "download/folder_check.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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

namespace {

struct Running {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point deadline;
    std::optional<Job<bool>> job;
};

struct ProbeRegistry {
    std::mutex m;
    FolderProbe current{probe_folder_writable, kFolderCheckLimit};
    std::uint64_t next_id = 1;
    std::map<std::string, Running> running;  // by folder text
};

ProbeRegistry& registry() {
    static ProbeRegistry* r = new ProbeRegistry();  // outlives threads still probing at exit
    return *r;
}

}  // namespace

FolderProbe replace_folder_probe(FolderProbe probe) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    std::swap(r.current, probe);
    return probe;
}

bool check_download_folder(const std::string& folder) {
    if (folder.empty()) return false;
    auto& r = registry();
    std::optional<Job<bool>> job;
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard lk(r.m);
        auto it = r.running.find(folder);
        if (it == r.running.end()) {
            const std::uint64_t id = r.next_id++;
            // The folder is UTF-8 text (the setting), read as such on every platform.
            std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size()));
            auto probe = r.current.probe;
            deadline = std::chrono::steady_clock::now() + r.current.limit;
            // The probe takes itself off the list when it returns, however
            // late, so the next check starts a fresh one.
            job.emplace(spawn_blocking([&r, folder, id, probe, path = std::move(path)]() -> Result<bool> {
                struct Leave {
                    ProbeRegistry& r;
                    const std::string& folder;
                    std::uint64_t id;
                    ~Leave() {
                        std::lock_guard lk(r.m);
                        auto it = r.running.find(folder);
                        if (it != r.running.end() && it->second.id == id) r.running.erase(it);
                    }
                } leave{r, folder, id};
                return probe(path);
            }));
            r.running.emplace(folder, Running{id, deadline, job});
        } else {
            job = it->second.job;
            deadline = it->second.deadline;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    return await_probe(*job, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
}

bool await_probe(Job<bool> job, std::chrono::milliseconds limit) {
    auto answer = job.wait_for(limit);
    return answer && answer->ok() && answer->value();
}

}  // namespace zv
