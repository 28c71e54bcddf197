// Transfer speed of one ~1 GB archive from a loopback server: the program's
// own archive transfer (address request, streamed write into the partial
// folder, progress events and stored progress, sync and rename) against
// `curl -o` of the same file, `curl -o` followed by an fsync, and the disk's
// own pace (dd of the same bytes, buffered, and with direct I/O, each ended
// by a sync), all in the same run, as medians of three rounds printed as
// ratios. Also the transfer's peak resident memory above the process's idle
// figure.
//
// A transfer that is only done once its bytes are on the disk can go no
// faster than the slower of the network (curl alone) and the disk's durable
// pace (the faster dd); the last ratio compares the program with that
// ceiling. dd's direct I/O is synced too: without it a virtual disk answers
// from the host's cache, far faster than it stores.
//
// Usage: zv_download_bench [work-folder] [size-MiB]   (default 1024 MiB;
// needs about twice that on disk and once in memory). Run by hand on a quiet
// machine; nothing here is a test.
//
// CPU: the program's transfer is measured on the thread that runs it (the
// stand-in server runs in this process too, on its own threads); curl's is
// its own user+system time.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "api/client.h"
#include "config.h"
#include "db/database.h"
#include "download/queue.h"
#include "download/transfer.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_service_files.h"
#include "host/headless_host.h"
#include "platform/keyring.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zv;

namespace {

constexpr int kRounds = 3;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Measure {
    double wall = 0;
    double cpu = 0;
};

Measure run_child(const std::vector<std::string>& args, bool may_fail = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (may_fail) return Measure{-1, -1};
        std::cerr << args[0] << " failed\n";
        std::exit(1);
    }
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every run starts with no dirty pages of an earlier one still on the way.
void drop_dirty() { ::sync(); }

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}

long peak_rss_kib() { return status_kib("VmHWM:"); }

// Restarts the kernel's peak-resident count at the present figure, which is
// answered (the idle figure).
long reset_peak_rss_kib() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS:");
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zv-download-bench";
    const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 1024;
    fs::remove_all(work);
    fs::create_directories(work / "pobrane");
    fs::create_directories(work / "curl");

    // The archive: random blocks, so nothing on the way can compress it.
    std::string archive(mib << 20, '\0');
    {
        std::mt19937_64 rng(1);
        auto* p = reinterpret_cast<std::uint64_t*>(archive.data());
        for (std::size_t i = 0; i < archive.size() / 8; ++i) p[i] = rng();
    }
    const std::size_t size = archive.size();
    // dd copies these same bytes, never /dev/zero: a virtual disk may store
    // zero blocks without writing them, which would flatter the disk.
    const fs::path dd_in = work / "curl" / "source.bin";
    {
        std::ofstream out(dd_in, std::ios::binary);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    }

    fake::FakeService service;
    service.start();
    {
        fake::Order o;
        o.id = "1";
        o.name = "Bench";
        o.created_unix = o.modified_unix = fake::now_unix() - 60;
        o.size = static_cast<std::int64_t>(size);
        o.license_id = "101";
        std::lock_guard lk(service.state().m);
        service.state().orders.push_back(o);
    }
    fake::set_archive(service, "1", 0, std::move(archive));
    fake::set_transfer_pace(service, 1 << 20, std::chrono::milliseconds(0));

    auto app = std::make_shared<HeadlessApp>(work / "appdata");
    auto db = open_database(work / "appdata" / "zv-downloader.db");
    if (!db.ok()) {
        std::cerr << db.error().message() << "\n";
        return 1;
    }
    ApiClientOptions opts;
    opts.base_url = service.api_base();
    opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
    auto api = ApiClient::create(opts);
    auto [jwt, refresh] = service.issue_tokens(1);
    api->save_session(jwt, refresh);
    auto queue = std::make_shared<DownloadQueue>(app, SettingsStore{}, api, *db);

    const std::string file_url = service.origin() + "/files/1/0";
    const fs::path curl_out = work / "curl" / "archive.zip";
    const fs::path dd_out = work / "curl" / "dd.bin";
    std::vector<double> curl_wall, curl_cpu, curl_sync, disk_wall, direct_wall, ours_wall, ours_cpu, rss_growth;
    for (int round = 0; round < kRounds; ++round) {
        // The disk's own pace: the same number of bytes written in 1 MiB
        // blocks and synced (data only) before dd ends.
        fs::remove(dd_out);
        drop_dirty();
        disk_wall.push_back(run_child({"dd", "if=" + dd_in.string(), "of=" + dd_out.string(), "bs=1M",
                                       "count=" + std::to_string(mib), "conv=fdatasync", "status=none"})
                                .wall);
        fs::remove(dd_out);
        // The same with direct I/O, which skips the page cache: each 8 MiB
        // block goes to the device before dd reads the next. Some file
        // systems (tmpfs) refuse direct I/O; the line is then left out.
        const double direct = run_child({"dd", "if=" + dd_in.string(), "of=" + dd_out.string(), "bs=8M",
                                         "count=" + std::to_string((mib + 7) / 8), "oflag=direct", "conv=fsync", "status=none"},
                                        true)
                                  .wall;
        if (direct > 0) direct_wall.push_back(direct);
        fs::remove(dd_out);

        fs::remove(curl_out);
        drop_dirty();
        auto c = run_child({"curl", "-s", "-o", curl_out.string(), file_url});
        curl_wall.push_back(c.wall);
        curl_cpu.push_back(c.cpu);
        // The program syncs every archive to the disk before it renames it;
        // curl does not. The same sync after curl, timed on its own.
        {
            const auto t0 = std::chrono::steady_clock::now();
            int fd = ::open(curl_out.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            curl_sync.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        fs::remove(curl_out);

        fs::remove(work / "pobrane" / "archive.zip");
        app->clear_events();
        drop_dirty();
        const long rss_idle = reset_peak_rss_kib();
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = download_archive(*queue, "1", 0, work / "pobrane", work / "pobrane" / "archive.zip", {});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ours_cpu.push_back(thread_cpu_seconds() - cpu0);
        ours_wall.push_back(wall);
        rss_growth.push_back(static_cast<double>(peak_rss_kib() - rss_idle) / 1024.0);
        if (!r.ok()) {
            std::cerr << "transfer failed: " << r.error().message() << "\n";
            return 1;
        }
        if (fs::file_size(work / "pobrane" / "archive.zip") != size) {
            std::cerr << "transfer size mismatch\n";
            return 1;
        }
        std::printf("round %d: disk %.2f s, curl %.2f s (+ fsync %.2f s), program %.2f s\n", round + 1,
                    disk_wall.back(), curl_wall.back(), curl_sync.back(), wall);
    }
    std::vector<double> curl_and_sync;
    for (std::size_t i = 0; i < curl_wall.size(); ++i) curl_and_sync.push_back(curl_wall[i] + curl_sync[i]);

    const double mb = static_cast<double>(size) / (1 << 20);
    const double disk = median(disk_wall), cw = median(curl_wall), cs = median(curl_and_sync), ow = median(ours_wall);
    const double cc = median(curl_cpu), oc = median(ours_cpu);
    std::printf("archive: %.0f MiB over loopback, medians of %d rounds\n", mb, kRounds);
    std::printf("disk, dd with fdatasync: %8.1f MiB/s  wall %.2f s\n", mb / disk, disk);
    std::printf("curl -o            : %8.1f MiB/s  wall %.2f s  cpu %.2f s\n", mb / cw, cw, cc);
    std::printf("curl -o, then fsync: %8.1f MiB/s  wall %.2f s\n", mb / cs, cs);
    std::printf("program            : %8.1f MiB/s  wall %.2f s  cpu %.2f s (transfer thread)\n", mb / ow, ow, oc);
    std::printf("throughput ratio (program / curl): %.2f\n", cw / ow);
    std::printf("throughput ratio (program / curl with fsync): %.2f\n", cs / ow);
    std::printf("throughput ratio (program / disk with sync): %.2f\n", disk / ow);
    double durable = disk;
    if (direct_wall.size() == static_cast<std::size_t>(kRounds)) {
        const double dw = median(direct_wall);
        std::printf("disk, dd direct + fsync: %8.1f MiB/s  wall %.2f s\n", mb / dw, dw);
        std::printf("throughput ratio (program / disk direct I/O): %.2f\n", dw / ow);
        durable = std::min(disk, dw);
    }
    std::printf("throughput ratio (program / slower of curl and the disk's durable pace): %.2f\n",
                std::max(cw, durable) / ow);
    std::printf("cpu ratio        (program / curl): %.2f\n", oc / std::max(cc, 1e-6));
    std::printf("peak resident memory above idle during the transfer: %.1f MiB (median; max %.1f MiB)\n",
                median(rss_growth), *std::max_element(rss_growth.begin(), rss_growth.end()));
    service.stop();
    fs::remove_all(work);
    return 0;
}
