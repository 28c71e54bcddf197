// A transfer's part file in ".zv-partial". Its name comes from the archive's,
// so a file downloaded again uses the same path while a cancelled transfer
// of it may still be unwinding (held in a write or a sync on a slow disk or
// a network share). A process-wide registry says which transfer the path
// belongs to: the latest to claim it. Only the owner removes the part file
// or renames it into place, and both happen under the registry's lock, so a
// transfer that lost its claim never touches its successor's file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <system_error>

#include "platform/output_file.h"
#include "result.h"

namespace zv {

class PartFile {
public:
    explicit PartFile(std::filesystem::path path);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // Gives the path up, if it is still this transfer's.
    ~PartFile();

    // Claims the path (replacing any earlier claim) and creates a fresh, empty
    // file there: whatever lay there is removed first, so the new file never
    // shares its inode with a predecessor that may still write to it. A
    // stopped transfer claims nothing and gets the stopped transfer's error.
    Result<platform::OutputFile> create(const std::stop_token& stop);
    // Removes the part file; false, touching nothing, once a later transfer
    // has claimed the path.
    bool remove();
    // Renames the part file to `target` (`ec` is the rename's error); false,
    // touching nothing, once a later transfer has claimed the path.
    bool rename_to(const std::filesystem::path& target, std::error_code& ec);

private:
    std::filesystem::path path_;
    std::uint64_t token_ = 0;  // this transfer's claim; 0 before `create`
};

}  // namespace zv
