// A download worker: claims one queued file, announces it, runs the download
// job and, when the job fails, applies the failure policy (back to the queue,
// a timed retry, a wait ordered by the service, or giving up). Whatever the
// outcome it leaves the running map (only its own entry), wakes the scheduler
// and sends a fresh queue snapshot; an aborted worker does none of that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "download/queue.h"
#include "result.h"

namespace zv {

inline constexpr const char* kWorkerLogTarget = "zv_downloader_lib::download::worker";

// The worker's body, run on the task pool by the scheduler.
void run_download_task(std::shared_ptr<DownloadQueue> queue, FileKey key, std::shared_ptr<WorkerHandle> worker);

// The worker's own database jobs.
Result<bool> start_file_db(const Database& db, const FileKey& key);
Result<std::int64_t> read_attempts_db(const Database& db, const FileKey& key);
Status record_failure_db(const Database& db, const FileKey& key, const std::string& new_status,
                         const std::string& message, const std::optional<std::string>& retry_at, int increment);

}  // namespace zv
