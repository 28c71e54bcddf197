// Names and archives in the download folder: the file names made from the
// order service's names, and checking or unpacking a downloaded archive.
//
// Safety of extraction (what a hostile or damaged archive cannot do):
// - every entry lands inside the output folder: names are split at "/" and
//   "\", resolved lexically, and refused when absolute, drive-relative or
//   climbing out; characters and device names Windows cannot hold are made
//   safe; symbolic links are never created, and a link found on the way
//   inside the download folder is never followed;
// - each file is written under a temporary name and renamed into place only
//   after its size and CRC-32 check, so a failed or killed extraction never
//   leaves a half-written file under a real name or spoils a good copy
//   (temporary files older than an hour are cleared by later extractions);
// - an entry yielding more than its declared size stops at once, and an
//   archive whose declared total exceeds the free space fails before
//   anything is written.
// Entries are written by several threads, but the result is the one a
// single pass in index order gives: of entries naming one file the last copy
// stays, and a path that is a file for one entry and a folder for another
// fails on the later of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/orders_repo.h"
#include "result.h"
#include "runtime/blocking.h"

namespace zv {

// Appends `text` to `out` with each of " * / : < > ? \ | and every control
// character below U+0020 replaced by "_".
void replace_unsafe_name_chars(std::string_view text, std::string& out);

// A file or folder name made of any text: unsafe characters become "_",
// trailing dots and spaces are cut, and an empty result is "zamowienie".
std::string sanitize_file_name(std::string_view text);

// The file name of one cart's archive in the download folder.
std::string archive_file_name(const OrderArchiveInfo& info, std::int64_t cart);

// The folder that receives an archive whose entries share no top folder:
// the order's name for an order that is one archive, else "{name}-{cart}".
std::string fallback_folder_name(const OrderArchiveInfo& info, std::int64_t cart);

// Other "Błąd odczytu ZIP: {}" with the reader's text.
AppError zip_read_error(const AppError& reader_error);

// Unpacks the archive into the download folder and answers the output
// folder: the download folder joined with the entries' common top folder,
// or with the sanitised fallback name when they share none.
Result<std::filesystem::path> extract_zip(const std::filesystem::path& archive,
                                          const std::filesystem::path& download_folder,
                                          std::string_view fallback_folder);

// Checks an archive without unpacking it: every entry is read through and
// its CRC-32 and size checked, so a damaged archive never passes.
Status verify_zip(const std::filesystem::path& archive);

// The same as jobs on the blocking pool. Texts are UTF-8. A job that throws
// ends with Other carrying only the failure's description.
Job<std::filesystem::path> extract_zip_task(std::string archive_path, std::string download_folder,
                                            std::string fallback_folder);
Job<void> verify_zip_task(std::string archive_path);

// True when the archive's bytes are damaged: no readable end record or
// directory, or entry data that does not decompress or fails its CRC-32 or
// size check. A failure to read the file from the disk, or an entry the
// reader does not support, is no damage. Reads the whole archive; run it on
// the blocking pool.
bool archive_damaged(const std::filesystem::path& archive);

// UTF-8 text to a path and back (lossless on every platform).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace zv
