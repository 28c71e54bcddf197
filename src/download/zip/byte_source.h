// Random-access bytes of one archive. The reader only ever asks for a range
// at an offset, so an archive on disk is never held in memory, and the fuzz
// target can hand the same reader a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "result.h"

namespace zv::zip {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes at `offset`; fewer only at the end.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

    // Reads exactly out.size() bytes or fails with `what` in the text.
    Status read_exact(std::uint64_t offset, std::span<std::uint8_t> out, const char* what);
};

class FileSource final : public ByteSource {
public:
    // Io with the system's text when the file cannot be opened.
    static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
    ~FileSource() override;
    std::uint64_t size() const override { return size_; }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    FileSource(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
    std::FILE* f_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;  // where the stream stands, to skip needless seeks
};

// Borrows the bytes; they must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace zv::zip
