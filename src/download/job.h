// The download job of one claimed file: find the order and the folder, name
// the archive (never sharing a name with another file's archive or folder),
// download it unless an acknowledged copy is on disk, mark it downloaded,
// acknowledge it, then check it or extract it. A failed check or extraction
// is recorded here ("extract_failed"); any other failure is returned to the
// worker's failure policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files_repo.h"
#include "download/queue.h"
#include "result.h"

namespace zv {

Status process_download_job(DownloadQueue& queue, const FileKey& key, WorkerHandle& worker);

// True for the names of the program's own entries in the download folder
// (".zv-partial", ".zv-write-test"), in any letter case.
bool is_program_entry_name(std::string_view name);

// A name for `key`'s archive or output folder that no other file uses:
// `base` itself when free, else "{stem}-{order}[-{cart}]{ext}", then with
// "-2", "-3", ... added. `ext` is kept only for files.
std::string distinct_name(const std::string& base, const FileKey& key, bool is_file,
                          const std::function<bool(const std::string&)>& taken);

// Moves every file of `from` into `to` (created when missing), replacing
// files of the same name, each by one rename, so no file under its real name
// is ever half written; `from` is left empty. A link on the way is refused.
Status merge_move_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- database jobs of the job and the transfer -------------------------------------
Result<bool> advance_file_status_db(const Database& db, const FileKey& key, std::vector<std::string> allowed,
                                    std::string new_status);
Result<std::optional<OrderFile>> read_file_row_db(const Database& db, const FileKey& key);
Status reset_progress_db(const Database& db, const FileKey& key, std::optional<std::int64_t> total);
Status save_progress_db(const Database& db, const FileKey& key, std::int64_t done, std::optional<std::int64_t> total);
Status save_download_result_db(const Database& db, const FileKey& key, std::int64_t done,
                               std::optional<std::int64_t> total, std::string archive_path);
Status mark_acked_db(const Database& db, const FileKey& key);
Status mark_file_done_db(const Database& db, const FileKey& key, std::string output_folder);
// `forget_archive`: the archive was removed, so its stored path goes too.
Status mark_extract_failed_db(const Database& db, const FileKey& key, std::string error_text,
                              bool forget_archive = false);

}  // namespace zv
