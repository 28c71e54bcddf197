#include "platform/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace zv::platform {

namespace {

AppError errno_error(int err) { return AppError::io(std::strerror(err)); }

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
#ifdef _WIN32
    int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    if (fd < 0) return errno_error(errno);
    return OutputFile(fd);
}

OutputFile::OutputFile(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      buf_(std::move(other.buf_)),
      used_(other.used_),
      written_(other.written_),
      started_(other.started_),
      behind_(other.behind_),
      behind_error_(other.behind_error_) {
    other.fd_ = -1;
    other.used_ = 0;
}

OutputFile::~OutputFile() { (void)close(); }

Status OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) return AppError::io("file is closed");
    // A large piece with nothing held goes out as it is: copying it would
    // cost more than the one extra write call saves.
    if (used_ == 0 && bytes.size() >= kBufferSize / 2) return write_out(bytes, {});
    if (used_ + bytes.size() < kBufferSize) {
        if (!bytes.empty()) std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    // The buffer would fill: what it holds and the new bytes go out together,
    // without copying the new bytes first.
    const std::string_view held(buf_.get(), used_);
    used_ = 0;
    return write_out(held, bytes);
}

Status OutputFile::flush_buffer() {
    if (used_ == 0) return {};
    const std::string_view held(buf_.get(), used_);
    used_ = 0;
    return write_out(held, {});
}

Status OutputFile::flush_and_sync() {
    if (fd_ < 0) return AppError::io("file is closed");
    ZV_TRY(flush_buffer());
    // The write-behind may have been the only one told of a failed
    // write-back: the kernel reports such an error once per open file.
    if (behind_error_ != 0) return errno_error(behind_error_);
#ifdef _WIN32
    if (_commit(fd_) != 0) return errno_error(errno);
#else
    if (::fsync(fd_) != 0) return errno_error(errno);
#endif
    return {};
}

Status OutputFile::close() {
    if (fd_ < 0) return {};
    Status flushed = flush_buffer();
    const int fd = fd_;
    fd_ = -1;
#ifdef _WIN32
    const int rc = _close(fd);
#else
    const int rc = ::close(fd);
#endif
    if (!flushed.ok()) return flushed;
    if (rc != 0) return errno_error(errno);
    return {};
}

#ifdef _WIN32

Status OutputFile::write_out(std::string_view a, std::string_view b) {
    for (std::string_view part : {a, b}) {
        while (!part.empty()) {
            const unsigned int want = part.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(part.size());
            const int n = _write(fd_, part.data(), want);
            if (n < 0) return errno_error(errno);
            if (n == 0) return errno_error(EIO);
            part.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
        }
    }
    write_behind();
    return {};
}

// The final flush and sync alone; the system's own cache manager writes
// behind on its own.
void OutputFile::write_behind() {}

#else

Status OutputFile::write_out(std::string_view a, std::string_view b) {
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    iovec* next = iov;
    int count = 2;
    while (count > 0) {
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        const ssize_t n = ::writev(fd_, next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        if (n == 0) return errno_error(EIO);
        written_ += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        while (left > 0 && count > 0) {
            const std::size_t take = left < next->iov_len ? left : next->iov_len;
            next->iov_base = static_cast<char*>(next->iov_base) + take;
            next->iov_len -= take;
            left -= take;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
    }
    write_behind();
    return {};
}

namespace {

// Errors that only say the system cannot write behind on this file.
bool write_behind_unavailable(int err) {
    return err == EINVAL || err == ESPIPE || err == ENOSYS || err == EOPNOTSUPP;
}

}  // namespace

bool OutputFile::behind_ok(int rc) {
    if (rc == 0) return true;
    const int err = errno;
    behind_ = false;
    if (!write_behind_unavailable(err) && behind_error_ == 0) behind_error_ = err;
    return false;
}

void OutputFile::write_behind() {
    // Start write-back of each newly completed window; then wait for the one
    // two windows back, which has had a whole window's time to reach the
    // disk. A failure ends the write-behind. A write-back error is reported
    // to the first call on the file that waits for it and to no later fsync,
    // so it is kept for flush_and_sync.
    while (behind_ && written_ - started_ >= kWindowSize) {
        if (!behind_ok(::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(kWindowSize),
                                         SYNC_FILE_RANGE_WRITE)))
            break;
        started_ += kWindowSize;
        if (started_ >= 3 * kWindowSize) {
            const std::uint64_t older = started_ - 3 * kWindowSize;
            behind_ok(::sync_file_range(fd_, static_cast<off_t>(older), static_cast<off_t>(kWindowSize),
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER));
        }
    }
}

#endif

}  // namespace zv::platform
