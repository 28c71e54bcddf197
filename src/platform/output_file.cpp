#include "platform/output_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zv::platform {

namespace {
constexpr std::size_t kBuffer = 1 << 20;

AppError errno_error(int err) { return AppError::io(std::strerror(err)); }
}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (!f) return errno_error(errno);
    std::setvbuf(f, nullptr, _IOFBF, kBuffer);
    return OutputFile(f);
}

OutputFile::~OutputFile() {
    if (f_) std::fclose(f_);
}

Status OutputFile::write(std::string_view bytes) {
    if (!f_) return AppError::io("file is closed");
    if (bytes.empty()) return {};
    errno = 0;
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f_);
    if (n != bytes.size()) return errno_error(errno ? errno : EIO);
    return {};
}

Status OutputFile::flush_and_sync() {
    if (!f_) return AppError::io("file is closed");
    if (std::fflush(f_) != 0) return errno_error(errno);
#ifdef _WIN32
    if (_commit(_fileno(f_)) != 0) return errno_error(errno);
#else
    if (::fsync(fileno(f_)) != 0) return errno_error(errno);
#endif
    return {};
}

Status OutputFile::close() {
    if (!f_) return {};
    std::FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) return errno_error(errno);
    return {};
}

}  // namespace zv::platform
