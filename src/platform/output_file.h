// A file written front to back (a transfer's part file): created or
// truncated, written in large buffered blocks, then flushed and synced to the
// disk before it is renamed into place.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "result.h"

namespace zv::platform {

class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // Io when not every byte could be written.
    Status write(std::string_view bytes);
    // Flush, then sync data and metadata.
    Status flush_and_sync();
    Status close();

private:
    explicit OutputFile(std::FILE* f) : f_(f) {}
    std::FILE* f_;
};

}  // namespace zv::platform
