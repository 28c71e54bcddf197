/*
 * Reads byte ranges of one archive, either from a file through an unbuffered stdio stream with
 * 64-bit seeks, or from a borrowed span in memory. read_exact is shared by both: it checks the
 * range against size() and then requires read_at to deliver every byte. FileSource remembers where
 * its stream stands so that back-to-back reads skip the seek.
 */
#include "download/zip/byte_source.h"

#include "utf8.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zv::zip {

namespace {

int seek64(std::FILE* f, std::uint64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), whence);
#else
    return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::uint64_t tell64(std::FILE* f) {
#ifdef _WIN32
    return static_cast<std::uint64_t>(_ftelli64(f));
#else
    return static_cast<std::uint64_t>(ftello(f));
#endif
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

Status ByteSource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out, const char* what) {
    // Written as a subtraction so that a huge offset plus length cannot wrap past the check; an
    // empty range at offset == size() passes.
    if (offset > size() || out.size() > size() - offset)
        return AppError::other(std::string("unexpected end of archive in ") + what);
    ZV_TRY_ASSIGN(std::size_t got, read_at(offset, out));
    if (got != out.size()) return AppError::other(std::string("unexpected end of archive in ") + what);
    return {};
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) {
        // Saved at once, since building the message below may change errno.
        const int err = errno;
        // As UTF-8: a narrow conversion throws on Windows for a name outside
        // the system code page.
        const std::u8string name = path.u8string();
        return AppError::io(errno_text(err) + " (" + utf8_lossy(std::string(name.begin(), name.end())) + ")");
    }
    // The reader does its own buffering in large blocks.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // The size is learned by seeking to the end and taking the position there.
    if (seek64(f, 0, SEEK_END) != 0) {
        int err = errno;
        std::fclose(f);
        return AppError::io(errno_text(err));
    }
    std::uint64_t size = tell64(f);
    auto src = std::unique_ptr<FileSource>(new FileSource(f, size));
    // The stream now stands at the end, so a first read at offset 0 must seek back.
    src->pos_ = size;
    return src;
}

FileSource::~FileSource() { std::fclose(f_); }

Result<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_ || out.empty()) return std::size_t{0};
    if (pos_ != offset) {
        if (seek64(f_, offset, SEEK_SET) != 0) return AppError::io(errno_text(errno));
        pos_ = offset;
    }
    std::size_t want = out.size();
    if (want > size_ - offset) want = static_cast<std::size_t>(size_ - offset);
    std::size_t got = std::fread(out.data(), 1, want, f_);
    pos_ += got;
    if (got < want && std::ferror(f_)) {
        int err = errno;
        std::clearerr(f_);
        // After a failed read the position is unknown; no valid offset equals this value, so the
        // next read seeks again.
        pos_ = UINT64_MAX;
        return AppError::io(errno_text(err));
    }
    return got;
}

Result<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return std::size_t{0};
    std::size_t n = out.size();
    if (n > bytes_.size() - offset) n = static_cast<std::size_t>(bytes_.size() - offset);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

}  // namespace zv::zip
