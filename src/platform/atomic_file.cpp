/*
 * Writes a file's new content to a temporary file in the same folder, then renames it over the
 * target. A Windows branch uses CreateFileW, WriteFile and MoveFileExW, and a POSIX branch uses
 * open, write, fsync and rename. ReplacementFile::write produces a fully synced temporary file and
 * commit swaps it in. While pending_ is set, the destructor deletes the temporary file, so a
 * failed write or an uncommitted object leaves none behind. replace_file_atomically runs the two
 * steps in that order.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zv::platform {

// Turns an errno value into the system's message followed by its number, so for err 2 the text
// ends in "(os error 2)".
AppError io_error(int err) {
    return AppError::io(std::system_category().message(err) + " (os error " + std::to_string(err) + ")");
}

// Appends to the full file name, so "dir/app.json" becomes "dir/app.json.tmp", in the same folder
// as the target.
std::filesystem::path replacement_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    return temp;
}

// Clearing the source's flag means only one object ever deletes the temporary file.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), pending_(other.pending_) {
    other.pending_ = false;
}

ReplacementFile::~ReplacementFile() {
    if (pending_) {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing; a removal that fails is
        // ignored.
        std::filesystem::remove(temp_, ec);
    }
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    // A write failure returns here. A failed commit leaves file pending, so its destructor removes
    // the temporary file.
    ZV_TRY_ASSIGN(auto file, ReplacementFile::write(target, bytes));
    return file.commit();
}

#ifdef _WIN32

namespace {
AppError last_error() {
    return AppError::io(std::system_category().message(static_cast<int>(GetLastError())) + " (os error " +
                        std::to_string(GetLastError()) + ")");
}
}  // namespace

Result<ReplacementFile> ReplacementFile::write(const std::filesystem::path& target, std::string_view bytes) {
    ReplacementFile file(target, replacement_temp_path(target));
    HANDLE h = CreateFileW(file.temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Nothing was created, so the destructor must not delete whatever is under that name.
        file.pending_ = false;
        return last_error();
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a DWORD length, so large buffers go in pieces of at most 1 GiB; a 3 GiB
        // buffer takes three calls.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) {
            AppError e = last_error();
            CloseHandle(h);
            return e;
        }
        p += written;
        left -= written;
    }
    // The data must reach the disk before the rename gives it the target's name.
    if (!FlushFileBuffers(h)) {
        AppError e = last_error();
        CloseHandle(h);
        return e;
    }
    if (!CloseHandle(h)) return last_error();
    return file;
}

Status ReplacementFile::commit() {
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk.
    if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    pending_ = false;
    return {};
}

#else

namespace {
// A target with no folder part, such as "app.json", has an empty parent_path, which is opened here
// as the current folder ".".
void sync_folder(const std::filesystem::path& folder) {
    // Makes the rename itself durable; a failure here does not undo it.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
}  // namespace

Result<ReplacementFile> ReplacementFile::write(const std::filesystem::path& target, std::string_view bytes) {
    ReplacementFile file(target, replacement_temp_path(target));
    // O_NOFOLLOW: a link planted under the temporary name is never written through.
    int fd = ::open(file.temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        int err = errno;
        file.pending_ = false;
        return io_error(err);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may store fewer bytes than asked, so the loop advances by n until nothing is left;
        // a call interrupted by a signal is retried.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return io_error(err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncs the data before the rename, so the target never names content that is not yet on disk.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return io_error(err);
    }
    if (::close(fd) != 0) return io_error(errno);
    return file;
}

Status ReplacementFile::commit() {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return io_error(errno);
    // Cleared as soon as the rename succeeds, because the temporary name no longer exists and the
    // folder sync below cannot fail the commit.
    pending_ = false;
    sync_folder(target_.parent_path());
    return {};
}

#endif

}  // namespace zv::platform
