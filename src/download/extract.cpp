#include "download/extract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "download/zip/entry_name.h"
#include "download/zip/zip_archive.h"
#include "log.h"

#include "utf8.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "zv_downloader_lib::download::extract";

// Folders of the download folder that belong to the program itself; an
// archive's top folder with one of these names is never taken as the
// order's folder.
constexpr std::string_view kReservedTopFolders[] = {".zv-partial", ".zv-write-test"};

// Prefix of the temporary files an entry is written to before it is renamed
// into place; a killed extraction leaves only files with this prefix.
constexpr std::string_view kTempPrefix = ".zv-extract-";

constexpr std::size_t kCopyBlock = 256 * 1024;
// Threads unpacking one archive's entries at once.
constexpr std::size_t kMaxWorkers = 4;

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool is_reserved_top_folder(std::string_view name) {
    return std::any_of(std::begin(kReservedTopFolders), std::end(kReservedTopFolders),
                       [&](std::string_view r) { return ascii_iequal(name, r); });
}

AppError io_error(const std::error_code& ec, const fs::path& where) {
    return AppError::io(ec.message() + " (" + path_to_utf8(where) + ")");
}

AppError io_errno(int err, const fs::path& where) {
    return AppError::io(std::string(std::strerror(err)) + " (" + path_to_utf8(where) + ")");
}

AppError unsafe_path(const std::string& name) {
    return AppError::other("Archiwum zawiera niebezpieczną ścieżkę: " + name);
}

AppError damaged_archive(const AppError& reader_error) {
    return AppError::other("Uszkodzone archiwum ZIP: " + reader_error.text());
}

AppError empty_archive() { return AppError::other("Archiwum ZIP jest puste."); }

// What extraction will do with one entry, worked out before anything is
// written so that an unsafe name or an unreadable entry stops it early.
struct PlannedEntry {
    std::size_t index;
    std::vector<std::string> parts;  // safe components below the extraction base
    bool is_dir;
};

// Temporary files that an extraction killed part way left behind. Only old
// ones go: a young one may belong to an extraction running right now.
void remove_stale_temp_files(const fs::path& dir) {
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (name.rfind(kTempPrefix, 0) != 0) continue;
        std::error_code item_ec;
        if (!it->is_regular_file(item_ec) || it->is_symlink(item_ec)) continue;
        auto written = it->last_write_time(item_ec);
        if (!item_ec && written < cutoff) fs::remove(it->path(), item_ec);
    }
}

// Makes folders below `root` one component at a time. An existing component
// that is a symbolic link is refused rather than followed, so nothing the
// archive names can be redirected outside the download folder.
class FolderMaker {
public:
    explicit FolderMaker(fs::path root) : root_(std::move(root)) {}

    Result<fs::path> ensure(const std::vector<std::string>& parts, std::size_t count) {
        fs::path dir = root_;
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            dir /= path_from_utf8(parts[i]);
            key += parts[i];
            key += '/';
            if (made_.count(key)) continue;
            std::error_code ec;
            fs::file_status st = fs::symlink_status(dir, ec);
            if (ec && ec != std::errc::no_such_file_or_directory) return io_error(ec, dir);
            if (fs::is_symlink(st))
                return AppError::io("dowiązanie symboliczne w folderze pobierania nie jest obsługiwane (" +
                                    path_to_utf8(dir) + ")");
            if (!fs::exists(st)) {
                if (!fs::create_directory(dir, ec) && ec) return io_error(ec, dir);
            } else if (!fs::is_directory(st)) {
                return AppError::io("w miejscu folderu jest plik (" + path_to_utf8(dir) + ")");
            } else {
                remove_stale_temp_files(dir);
            }
            made_.insert(key);
        }
        return dir;
    }

private:
    fs::path root_;
    std::set<std::string> made_;
};

std::string temp_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%llu", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return buf;
}

std::FILE* open_exclusive(const fs::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"wbx");
#else
    return std::fopen(p.c_str(), "wbx");
#endif
}

// Streams one entry into a fresh temporary file beside the target and renames
// it over the target only once the reader has checked size and CRC-32. A
// superseded entry (a later one writes the same file) is read through and
// checked like any other, so it fails as it would when written, but its
// bytes go nowhere: the later copy is the one that stays.
Status write_entry(zip::ZipArchive& archive, std::size_t index, const fs::path& dir, const std::string& leaf,
                   bool superseded, std::vector<std::uint8_t>& buf) {
    auto reader = archive.open_entry(index);
    if (!reader) return zip_read_error(reader.error());

    fs::path target = dir / path_from_utf8(leaf);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(target, ec);
    if (fs::is_directory(st)) return AppError::io("w miejscu pliku jest folder (" + path_to_utf8(target) + ")");
    if (superseded) {
        for (;;) {
            auto n = reader->read(buf);
            if (!n) return AppError::io(n.error().text());
            if (*n == 0) return {};
        }
    }

    fs::path temp = dir / path_from_utf8(std::string(kTempPrefix) + temp_suffix());
    std::FILE* f = open_exclusive(temp);
    if (!f) return io_errno(errno, temp);

    auto fail = [&](AppError e) -> Status {
        if (f) std::fclose(f);
        std::error_code ignored;
        fs::remove(temp, ignored);
        return e;
    };
    for (;;) {
        auto n = reader->read(buf);
        if (!n) return fail(AppError::io(n.error().text()));
        if (*n == 0) break;
        if (std::fwrite(buf.data(), 1, *n, f) != *n) return fail(io_errno(errno, temp));
    }
    if (std::fflush(f) != 0) return fail(io_errno(errno, temp));
    int rc = std::fclose(f);
    f = nullptr;
    if (rc != 0) return fail(io_errno(errno, temp));
    fs::rename(temp, target, ec);
    if (ec) return fail(io_error(ec, target));
    return {};
}

// How the planned entries may be written so that the result is the one a
// single pass in index order gives.
//
// Up to `parallel_end` no entry depends on another: each file is written by
// one entry only (of several entries naming one file, every one but the last
// is `superseded` and not written, which is how the last copy stays), and no
// path is a file for one entry and a folder for another. From the first
// entry that breaks this on, the entries are written one by one in index
// order, so the first of them fails exactly as the pass in order fails.
struct WriteOrder {
    std::size_t parallel_end = 0;
    std::vector<bool> superseded;
};

// Paths compared as a case-insensitive file system may compare them (NTFS,
// FAT, SMB shares): ASCII letters folded, and every run of other characters
// taken as one and the same, so names that might be one file there are never
// written at the same time. Exact names decide which copies supersede others.
std::string folded_component(std::string_view component) {
    std::string out;
    out.reserve(component.size());
    for (char c : component) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            if (out.empty() || out.back() != '\x80') out += '\x80';
        } else {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
    }
    return out;
}

WriteOrder order_writes(const std::vector<PlannedEntry>& plan) {
    struct Node {
        bool is_file;
        std::string exact;  // the path as the entries spell it
        std::size_t writer;  // the last entry writing this file
    };
    std::unordered_map<std::string, Node> seen;  // by folded path
    WriteOrder order;
    order.superseded.assign(plan.size(), false);
    std::size_t k = 0;
    for (; k < plan.size(); ++k) {
        const PlannedEntry& p = plan[k];
        const std::size_t folders = p.is_dir ? p.parts.size() : p.parts.size() - 1;
        std::string key, exact;
        bool clash = false;
        for (std::size_t i = 0; i < p.parts.size() && !clash; ++i) {
            key += folded_component(p.parts[i]);
            key += '/';
            exact += p.parts[i];
            exact += '/';
            const bool is_file = i >= folders;
            auto [it, fresh] = seen.try_emplace(key, Node{is_file, exact, k});
            if (fresh) continue;
            Node& node = it->second;
            if (node.is_file != is_file || node.exact != exact) {
                clash = true;
            } else if (is_file) {
                order.superseded[node.writer] = true;
                node.writer = k;
            }
        }
        if (clash) break;
    }
    order.parallel_end = k;
    return order;
}

// Writes plan[0, end), up to kMaxWorkers at a time, each worker with a
// reader of its own (a reader's position in the file is its own). Memory
// stays bounded: decoders with large windows take turns (the reader's
// large-window permit), the others need a few hundred KiB each. Entries are
// taken in index order, so when some fail every earlier entry has been
// written or has failed too, and the error answered is the earliest entry's,
// as one thread going through them in order would answer. After a failure no
// further entry is begun. The entries must not depend on each other (see
// WriteOrder).
Status write_in_parallel(zip::ZipArchive& archive, const fs::path& archive_path, const std::vector<PlannedEntry>& plan,
                         std::size_t end, const std::vector<bool>& superseded,
                         const std::function<Status(zip::ZipArchive&, std::size_t, std::vector<std::uint8_t>&)>& one) {
    std::size_t files = 0;
    for (std::size_t k = 0; k < end; ++k) files += !plan[k].is_dir && !superseded[k];
    const std::size_t workers = std::min<std::size_t>(
        {kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()), std::max<std::size_t>(files, 1)});
    std::vector<zip::ZipArchive> readers;
    for (std::size_t i = 1; i < workers; ++i) {
        auto opened = zip::ZipArchive::open_file(archive_path);
        if (!opened) break;  // fewer workers; the first reader still serves
        readers.push_back(std::move(*opened));
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_m;
    std::optional<std::pair<std::size_t, AppError>> earliest_failure;

    auto work = [&](zip::ZipArchive& reader) {
        std::vector<std::uint8_t> buf;
        for (;;) {
            if (stop.load()) return;
            const std::size_t k = next.fetch_add(1);
            if (k >= end) return;
            Status done = [&]() -> Status {
                try {
                    if (buf.empty()) buf.resize(kCopyBlock);
                    return one(reader, k, buf);
                } catch (const std::exception& e) {
                    return AppError::other(e.what());
                } catch (...) {
                    return AppError::other("unknown failure");
                }
            }();
            if (!done.ok()) {
                std::lock_guard lock(failure_m);
                if (!earliest_failure || k < earliest_failure->first) earliest_failure.emplace(k, done.error());
                stop = true;
            }
        }
    };

    std::vector<std::thread> threads;
    for (zip::ZipArchive& reader : readers) {
        try {
            threads.emplace_back(work, std::ref(reader));
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others take its share
        }
    }
    work(archive);
    for (std::thread& t : threads) t.join();
    if (earliest_failure) return earliest_failure->second;
    return {};
}

// Writes the planned entries with the answer of one pass in index order: the
// independent ones at once, the rest one by one (see WriteOrder).
Status write_entries(zip::ZipArchive& archive, const fs::path& archive_path, const std::vector<PlannedEntry>& plan,
                     const std::vector<std::string>& prefix, FolderMaker& folders) {
    const WriteOrder order = order_writes(plan);
    std::mutex folders_m;
    auto one = [&](zip::ZipArchive& reader, std::size_t k, std::vector<std::uint8_t>& buf) -> Status {
        const PlannedEntry& p = plan[k];
        std::vector<std::string> parts = prefix;
        parts.insert(parts.end(), p.parts.begin(), p.parts.end());
        Result<fs::path> dir = [&] {
            std::lock_guard lock(folders_m);
            return folders.ensure(parts, p.is_dir ? parts.size() : parts.size() - 1);
        }();
        if (!dir) return dir.error();
        if (p.is_dir) return {};
        return write_entry(reader, p.index, *dir, parts.back(), k < order.parallel_end && order.superseded[k], buf);
    };
    ZV_TRY(write_in_parallel(archive, archive_path, plan, order.parallel_end, order.superseded, one));
    std::vector<std::uint8_t> buf;
    for (std::size_t k = order.parallel_end; k < plan.size(); ++k) {
        if (buf.empty()) buf.resize(kCopyBlock);
        ZV_TRY(one(archive, k, buf));
    }
    return {};
}

std::string to_decimal(std::int64_t v) { return std::to_string(v); }

std::string name_with_slashes_replaced(const std::string& name) {
    std::string r = name;
    std::replace(r.begin(), r.end(), '/', '_');
    return r;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
    std::u8string s = path.u8string();
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

void replace_unsafe_name_chars(std::string_view text, std::string& out) {
    // Every unsafe character is ASCII, and in UTF-8 no byte of a longer
    // sequence is ASCII, so a byte-wise pass equals a pass over characters.
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        bool unsafe = u < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                      c == '?' || c == '\\' || c == '|';
        out += unsafe ? '_' : c;
    }
}

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    replace_unsafe_name_chars(text, out);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "zamowienie";
    return out;
}

std::string archive_file_name(const OrderArchiveInfo& info, std::int64_t cart) {
    std::string chosen;
    if (cart == 0) {
        chosen = info.file_name ? *info.file_name : "zip" + name_with_slashes_replaced(info.name) + ".zip";
    } else {
        auto it = std::find(info.carts.begin(), info.carts.end(), cart);
        auto pos = static_cast<std::size_t>(it - info.carts.begin());
        if (it != info.carts.end() && pos < info.file_names.size())
            chosen = info.file_names[pos];
        else
            chosen = "zip" + name_with_slashes_replaced(info.name) + "-" + to_decimal(cart) + ".zip";
    }
    return sanitize_file_name(chosen);
}

std::string fallback_folder_name(const OrderArchiveInfo& info, std::int64_t cart) {
    bool one_archive = info.carts.size() == 1 && info.carts[0] == 0;
    return sanitize_file_name(one_archive ? info.name : info.name + "-" + to_decimal(cart));
}

AppError zip_read_error(const AppError& reader_error) {
    return AppError::other("Błąd odczytu ZIP: " + reader_error.text());
}

Result<fs::path> extract_zip(const fs::path& archive_path, const fs::path& download_folder,
                             std::string_view fallback_folder) {
    auto source = zip::FileSource::open(archive_path);
    if (!source) return source.error();
    auto opened = zip::ZipArchive::open(std::move(source).value());
    if (!opened) return damaged_archive(opened.error());
    zip::ZipArchive& archive = *opened;
    if (archive.size() == 0) return empty_archive();

    // Plan every entry first: its data must be reachable and its name safe.
    std::vector<PlannedEntry> plan;
    plan.reserve(archive.size());
    std::uint64_t total_bytes = 0;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto checked = archive.check_entry(i);
        if (!checked) return zip_read_error(checked.error());
        const zip::ZipEntry& e = archive.entry(i);
        auto parts = zip::safe_relative_components(e.name);
        bool is_dir = e.is_dir();
        if (!parts || (!is_dir && parts->empty())) return unsafe_path(e.name);
        // Saturating: declared sizes are the archive's word, not to be trusted.
        if (!is_dir) total_bytes += std::min(e.uncompressed_size, UINT64_MAX - total_bytes);
        plan.push_back({i, std::move(*parts), is_dir});
    }

    // Common top folder: every entry lies below the same first component (a
    // folder entry may be that component itself).
    std::optional<std::string> root;
    for (const PlannedEntry& p : plan) {
        bool has_root = p.is_dir ? !p.parts.empty() : p.parts.size() >= 2;
        if (!has_root || (root && *root != p.parts[0])) {
            root.reset();
            break;
        }
        root = p.parts[0];
    }
    if (root && is_reserved_top_folder(*root)) root.reset();

    // A bomb, or simply too little room, ends here rather than on a full disk.
    std::error_code ec;
    fs::create_directories(download_folder, ec);
    if (ec) return io_error(ec, download_folder);
    fs::space_info space = fs::space(download_folder, ec);
    if (ec) return io_error(ec, download_folder);
    if (total_bytes > space.available)
        return AppError::other("Za mało miejsca na dysku: archiwum po rozpakowaniu zajmie " +
                               std::to_string(total_bytes) + " B, wolne jest " + std::to_string(space.available) +
                               " B.");

    fs::path output;
    FolderMaker folders(download_folder);
    std::vector<std::string> prefix;
    if (root) {
        output = download_folder / path_from_utf8(*root);
    } else {
        std::string name = sanitize_file_name(fallback_folder);
        // The fallback is one component; a name such as "." or ".." cannot
        // come out of sanitize_file_name with its trailing dots cut.
        prefix.push_back(name);
        output = download_folder / path_from_utf8(name);
    }
    {
        auto made = folders.ensure(prefix, prefix.size());
        if (!made) return made.error();
    }

    ZV_TRY(write_entries(archive, archive_path, plan, prefix, folders));
    log::info(kLogTarget, "Rozpakowano {} ({} pozycji) do {}", path_to_utf8(archive_path.filename()), plan.size(),
              path_to_utf8(output));
    return output;
}

Status verify_zip(const fs::path& archive_path) {
    auto source = zip::FileSource::open(archive_path);
    if (!source) return source.error();
    auto opened = zip::ZipArchive::open(std::move(source).value());
    if (!opened) return damaged_archive(opened.error());
    zip::ZipArchive& archive = *opened;
    if (archive.size() == 0) return empty_archive();

    std::vector<std::uint8_t> buf(kCopyBlock);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto reader = archive.open_entry(i);
        if (!reader) return zip_read_error(reader.error());
        for (;;) {
            auto n = reader->read(buf);
            if (!n) return AppError::io(n.error().text());
            if (*n == 0) break;
        }
    }
    return {};
}

namespace {
template <class F>
auto run_guarded(F&& f) -> decltype(f()) {
    // The download job reports a job that failed with the failure's own
    // description, so nothing may escape as an exception here.
    try {
        return f();
    } catch (const std::exception& e) {
        return AppError::other(e.what());
    } catch (...) {
        return AppError::other("unknown failure");
    }
}
}  // namespace

Job<fs::path> extract_zip_task(std::string archive_path, std::string download_folder, std::string fallback_folder) {
    return spawn_blocking([archive_path = std::move(archive_path), download_folder = std::move(download_folder),
                           fallback_folder = std::move(fallback_folder)]() -> Result<fs::path> {
        return run_guarded([&]() -> Result<fs::path> {
            return extract_zip(path_from_utf8(archive_path), path_from_utf8(download_folder), fallback_folder);
        });
    });
}

bool archive_damaged(const fs::path& archive_path) {
    auto source = zip::FileSource::open(archive_path);
    if (!source) return false;
    auto opened = zip::ZipArchive::open(std::move(source).value());
    if (!opened) return opened.error().kind() != AppError::Kind::Io;
    zip::ZipArchive& archive = *opened;
    std::vector<std::uint8_t> buf(kCopyBlock);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        // An entry the reader cannot open (encrypted, a method it lacks) is
        // refused the same way however often it comes.
        auto reader = archive.open_entry(i);
        if (!reader) return false;
        for (;;) {
            auto n = reader->read(buf);
            if (!n) return n.error().kind() != AppError::Kind::Io;
            if (*n == 0) break;
        }
    }
    return false;
}

Job<void> verify_zip_task(std::string archive_path) {
    return spawn_blocking([archive_path = std::move(archive_path)]() -> Status {
        return run_guarded([&]() -> Status { return verify_zip(path_from_utf8(archive_path)); });
    });
}

}  // namespace zv
