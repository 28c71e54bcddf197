// Transfer speed of one ~1 GB archive from a loopback server: the program's
// own archive transfer (address request, streamed write into the partial
// folder, progress events and stored progress, sync and rename) against
// `curl -o` of the same file, in the same run, printed as ratios.
//
// Usage: zv_download_bench [work-folder] [size-MiB]   (default 1024 MiB;
// needs about twice that on disk and once in memory)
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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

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

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Measure {
    double wall = 0;
    double cpu = 0;
};

Measure run_curl(const std::string& url, const fs::path& out) {
    const std::vector<std::string> args = {"curl", "-s", "-o", out.string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start curl\n";
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "curl failed\n";
        std::exit(1);
    }
    return m;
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
    Measure best_curl{1e9, 1e9}, best_ours{1e9, 1e9};
    double curl_sync = 0;
    for (int round = 0; round < 2; ++round) {
        fs::remove(work / "curl" / "archive.zip");
        auto c = run_curl(file_url, work / "curl" / "archive.zip");
        if (c.wall < best_curl.wall) best_curl = c;
        // The program syncs every archive to the disk before it renames it;
        // curl does not. The same sync after curl, timed on its own.
        {
            const auto t0 = std::chrono::steady_clock::now();
            int fd = ::open((work / "curl" / "archive.zip").c_str(), O_RDONLY);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (round == 0 || s < curl_sync) curl_sync = s;
        }

        fs::remove(work / "pobrane" / "archive.zip");
        app->clear_events();
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = download_archive(*queue, "1", 0, work / "pobrane", work / "pobrane" / "archive.zip", {});
        Measure m;
        m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.cpu = thread_cpu_seconds() - cpu0;
        if (!r.ok()) {
            std::cerr << "transfer failed: " << r.error().message() << "\n";
            return 1;
        }
        if (fs::file_size(work / "pobrane" / "archive.zip") != size) {
            std::cerr << "transfer size mismatch\n";
            return 1;
        }
        if (m.wall < best_ours.wall) best_ours = m;
    }

    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("archive: %.0f MiB over loopback, best of 2 rounds\n", mb);
    std::printf("curl -o : %8.1f MiB/s  wall %.2f s  cpu %.2f s\n", mb / best_curl.wall, best_curl.wall, best_curl.cpu);
    std::printf("curl -o, then fsync: %8.1f MiB/s  wall %.2f s\n", mb / (best_curl.wall + curl_sync),
                best_curl.wall + curl_sync);
    std::printf("program : %8.1f MiB/s  wall %.2f s  cpu %.2f s (transfer thread)\n", mb / best_ours.wall,
                best_ours.wall, best_ours.cpu);
    std::printf("throughput ratio (program / curl): %.2f\n", best_curl.wall / best_ours.wall);
    std::printf("throughput ratio (program / curl with fsync): %.2f\n", (best_curl.wall + curl_sync) / best_ours.wall);
    std::printf("cpu ratio        (program / curl): %.2f\n", best_ours.cpu / std::max(best_curl.cpu, 1e-6));
    service.stop();
    fs::remove_all(work);
    return 0;
}
