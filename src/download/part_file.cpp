#include "download/part_file.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace zv {

namespace fs = std::filesystem;

namespace {

// The latest claim of each part path. The lock is held only around a claim's
// change and the file-system calls made under a claim; no other lock is
// taken under it.
struct Registry {
    std::mutex m;
    std::unordered_map<fs::path::string_type, std::uint64_t> owners;
    std::uint64_t next_token = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool owns(const Registry& r, const fs::path& path, std::uint64_t token) {
    auto it = r.owners.find(path.native());
    return token != 0 && it != r.owners.end() && it->second == token;
}

}  // namespace

PartFile::PartFile(fs::path path) : path_(std::move(path)) {}

PartFile::~PartFile() {
    Registry& r = registry();
    std::lock_guard lk(r.m);
    if (owns(r, path_, token_)) r.owners.erase(path_.native());
}

Result<platform::OutputFile> PartFile::create(const std::stop_token& stop) {
    Registry& r = registry();
    std::lock_guard lk(r.m);
    // Checked under the lock: a successor claims only after the stop was
    // asked for, so a stopped transfer can never take the path back from it.
    if (stop.stop_requested()) return AppError::other("przerwano");
    token_ = r.next_token++;
    r.owners[path_.native()] = token_;
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return AppError::io(ec.message());
    return platform::OutputFile::create(path_);
}

bool PartFile::remove() {
    Registry& r = registry();
    std::lock_guard lk(r.m);
    if (!owns(r, path_, token_)) return false;
    std::error_code ec;
    fs::remove(path_, ec);
    return true;
}

bool PartFile::rename_to(const fs::path& target, std::error_code& ec) {
    Registry& r = registry();
    std::lock_guard lk(r.m);
    if (!owns(r, path_, token_)) return false;
    fs::rename(path_, target, ec);
    return true;
}

}  // namespace zv
