// Extraction speed of our reader against bsdtar, Info-ZIP unzip and 7-Zip,
// measured in the same run on the same archives: ~200 MB of photo-like data
// packed once with Deflate and once with Zstandard. Prints each tool's
// throughput (medians of three runs) and the ratios ours/tool (above 1 means
// we are faster). Run by hand on a quiet machine; nothing here is a test.
//
// Usage: zv_zip_bench [work-folder] [megabytes]   (default /tmp, 200)
// Needs about 4x the size free in the work folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "download/extract.h"
#include "zip/zip_writer.h"

namespace fs = std::filesystem;
using namespace zv::ziptest;

namespace {

constexpr std::size_t kFileSize = 4 * 1024 * 1024;  // a typical photo
constexpr int kRuns = 3;

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

fs::path make_archive(const fs::path& dir, const char* name, std::uint16_t method, int files) {
    fs::path p = dir / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) {
        std::perror("archive");
        std::exit(1);
    }
    ZipWriter w(f);
    for (int i = 0; i < files; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "zamowienie/IMG_%04d.jpg", i);
        EntrySpec e{.name = entry, .data = photo_like_bytes(kFileSize, static_cast<std::uint64_t>(i) + 1), .method = method};
        e.compressed = compress(method, e.data, method == 8 ? 6 : 3);
        w.add(e);
    }
    w.finish();
    std::fclose(f);
    return p;
}

// Median of kRuns wall-clock seconds; nothing when the tool fails. Every run
// starts with the earlier run's output removed and its dirty pages written.
template <class F>
std::optional<double> median_time(const fs::path& out, F&& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
        auto t0 = std::chrono::steady_clock::now();
        bool ok = run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) return std::nullopt;
        times.push_back(s);
    }
    fs::remove_all(out);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::optional<double> time_tool(const std::string& cmd_template, const fs::path& archive, const fs::path& out) {
    std::string cmd = cmd_template;
    auto put = [&](const std::string& key, const std::string& value) {
        for (std::size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
    };
    put("{zip}", "'" + archive.string() + "'");
    put("{out}", "'" + out.string() + "'");
    return median_time(out, [&] { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; });
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    int megabytes = argc > 2 ? std::atoi(argv[2]) : 200;
    int files = std::max(1, megabytes / 4);
    fs::path work = base / ("zv-zip-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("work folder %s, %d files of %zu bytes\n", work.c_str(), files, kFileSize);

    std::string sevenzip = have("7zz") ? "7zz" : have("7z") ? "7z" : "";
    struct Tool {
        const char* label;
        std::string cmd;
    };
    std::vector<Tool> tools;
    if (have("bsdtar")) tools.push_back({"bsdtar", "bsdtar -xf {zip} -C {out}"});
    if (have("unzip")) tools.push_back({"unzip", "unzip -q -o {zip} -d {out}"});
    if (!sevenzip.empty()) tools.push_back({"7z", sevenzip + " x -y -bd {zip} -o{out}"});

    struct Kind {
        const char* label;
        const char* file;
        std::uint16_t method;
    } kinds[] = {{"deflate", "deflate.zip", 8}, {"zstd", "zstd.zip", 93}};

    for (const Kind& k : kinds) {
        fs::path archive = make_archive(work, k.file, k.method, files);
        double mb = static_cast<double>(files) * kFileSize / 1e6;
        std::printf("\n%s: %.0f MB of data in %.0f MB of archive\n", k.label, mb,
                    static_cast<double>(fs::file_size(archive)) / 1e6);
        fs::path out = work / "out";
        auto ours = median_time(out, [&] {
            auto r = zv::extract_zip(archive, out, "zamowienie");
            if (!r.ok()) std::fprintf(stderr, "ours: %s\n", r.error().message().c_str());
            return r.ok();
        });
        if (!ours) {
            std::printf("  ours      failed\n");
            continue;
        }
        std::printf("  %-8s %7.1f MB/s\n", "ours", mb / *ours);
        std::optional<double> fastest;
        const char* fastest_label = "";
        for (const Tool& t : tools) {
            auto s = time_tool(t.cmd, archive, out);
            if (!s) {
                std::printf("  %-8s  cannot extract this archive; ours/%s = n/a\n", t.label, t.label);
                continue;
            }
            std::printf("  %-8s %7.1f MB/s   ours/%s throughput ratio = %.2f\n", t.label, mb / *s, t.label,
                        *s / *ours);
            if (!fastest || *s < *fastest) {
                fastest = s;
                fastest_label = t.label;
            }
        }
        if (fastest)
            std::printf("  ours / fastest tool (%s) throughput ratio = %.2f\n", fastest_label, *fastest / *ours);
        fs::remove(archive);
    }
    fs::remove_all(work);
    return 0;
}
