// A file written front to back (a transfer's part file): created or
// truncated, written through a 1 MiB buffer of our own, then flushed and
// synced to the disk before it is renamed into place.
//
// On Linux the file is also written behind: every few MiB the kernel is told
// to start writing the newest window out, and the window two back is waited
// for. Dirty memory stays a few windows deep, a writer faster than the disk
// is held back to the disk's pace instead of filling the page cache, and the
// final sync finds almost nothing left to write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "result.h"

namespace zv::platform {

class OutputFile {
public:
    // Bytes gathered before they are handed to the system in one write.
    static constexpr std::size_t kBufferSize = 1 << 20;
    // Size of one write-behind window.
    static constexpr std::uint64_t kWindowSize = 8ull << 20;

    static Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    // Writes what is still buffered (errors ignored) and closes.
    ~OutputFile();

    // Io when not every byte could be written (a write that writes nothing
    // counts as a failure).
    Status write(std::string_view bytes);
    // Writes the buffer out, then syncs data and metadata; Io also when
    // writing behind met a write-back error (which the sync would no longer
    // report).
    Status flush_and_sync();
    // Writes the buffer out and closes; Io on either failure.
    Status close();

private:
    explicit OutputFile(int fd);
    Status flush_buffer();
    // Hands `a` then `b` to the system, all of both.
    Status write_out(std::string_view a, std::string_view b);
    void write_behind();
    // Notes the answer of one write-behind request: true when it succeeded;
    // otherwise ends the write-behind and keeps the first real error.
    bool behind_ok(int rc);

    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;  // bytes handed to the system so far
    std::uint64_t started_ = 0;  // end of the last window whose write-back was started
    bool behind_ = true;         // false once the system refused a write-behind request
    int behind_error_ = 0;       // the first error of a write-behind request, bar "not available here"
};

}  // namespace zv::platform
