// Can the program write into the download folder right now? The path must be
// a directory and a small probe file must be writable in it; the check gives
// up after 4 seconds, so a hung drive never holds up its caller for longer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/blocking.h"

namespace zv {

inline constexpr std::chrono::milliseconds kFolderCheckLimit{4000};
inline constexpr const char* kWriteProbeName = ".zv-write-test";

// The probe itself (synchronous): the path names a directory (links to one
// count), the probe file can be written there and is deleted again. Never
// writes through a link placed under the probe file's name.
bool probe_folder_writable(const std::filesystem::path& folder);

// probe_folder_writable as a job of the blocking pool.
Job<bool> probe_folder_task(std::filesystem::path folder);

// Waits for a probe job at most `limit`: its answer, or false when it failed
// or the time ran out (the job runs on to its end and its answer is dropped).
bool await_probe(Job<bool> job, std::chrono::milliseconds limit);

// Waits for the probe at most the check's limit; false when the folder is
// unusable, the job fails or the time is up (the probe then runs on and still
// cleans up). At most one probe per folder runs at a time: a check that finds
// one running shares its answer within the first probe's limit, and once that
// limit has passed the folder counts as unavailable until the probe returns.
// So a drive that hangs holds one thread of the blocking pool, however many
// checks ask. An empty path means no folder. Never fails; reports and logs
// nothing.
bool check_download_folder(const std::string& folder);

// What a check runs and how long it waits for it: the probe above and
// kFolderCheckLimit, unless a test put something else in their place.
struct FolderProbe {
    std::function<bool(const std::filesystem::path&)> probe;
    std::chrono::milliseconds limit{kFolderCheckLimit};
};
// Puts `probe` in place for the checks that start from now on; answers the
// one it replaces.
FolderProbe replace_folder_probe(FolderProbe probe);

}  // namespace zv
