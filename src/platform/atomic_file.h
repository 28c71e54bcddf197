// Replacing a file's whole content so that a crash at any moment leaves either
// the old content or the new one, never a mix or an empty file: the new text
// goes to a temporary file in the same folder, is flushed and synced to disk,
// and is then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace zv::platform {

class ReplacementFile {
public:
    // Writes `bytes` beside `target` and syncs them; the target is untouched.
    static Result<ReplacementFile> write(const std::filesystem::path& target, std::string_view bytes);

    // Renames the written file over the target. After a failure the target
    // keeps its previous content.
    Status commit();

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();  // removes the temporary file unless committed

    const std::filesystem::path& temp_path() const { return temp_; }

private:
    ReplacementFile(std::filesystem::path target, std::filesystem::path temp)
        : target_(std::move(target)), temp_(std::move(temp)) {}
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool pending_ = true;
};

// The temporary file's name for `target`: the same folder, so the rename
// never crosses file systems. Its content is only ever a complete new text.
std::filesystem::path replacement_temp_path(const std::filesystem::path& target);

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// An AppError::io carrying the system's text for `err` (an errno value).
AppError io_error(int err);

}  // namespace zv::platform
