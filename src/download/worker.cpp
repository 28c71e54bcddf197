/*
 * Runs one download worker. Under the worker's status guard, it moves the file from queued to
 * downloading, then runs process_download_job. On failure it reads the stored attempt count, lets
 * decide_failure choose the new status, and records it under the guard again. The three database
 * helpers each run one job through Database::run_blocking and wait for its result.
 */
#include "download/worker.h"

#include "db/database.h"
#include "db/files_repo.h"
#include "download/failure_policy.h"
#include "download/job.h"
#include "events.h"
#include "log.h"
#include "time_text.h"

namespace zv {

Result<bool> start_file_db(const Database& db, const FileKey& key) {
    return db
        .run_blocking([key](sqlite3* c) {
            // The status changes only while the file is still queued; the bool tells whether this
            // worker got the file.
            return set_file_status_from(c, key.order_id, key.cart, {file_status::kQueued}, file_status::kDownloading);
        })
        .wait();
}

Result<std::int64_t> read_attempts_db(const Database& db, const FileKey& key) {
    return db
        .run_blocking([key](sqlite3* c) -> Result<std::int64_t> {
            ZV_TRY_ASSIGN(auto files, list_order_files(c, key.order_id));
            for (const auto& f : files) {
                // A cart the order does not list counts as zero attempts.
                if (f.cart == key.cart) return f.attempts;
            }
            return std::int64_t{0};
        })
        .wait();
}

Status record_failure_db(const Database& db, const FileKey& key, const std::string& new_status,
                         const std::string& message, const std::optional<std::string>& retry_at, int increment) {
    return db
        .run_blocking([=](sqlite3* c) {
            return fail_file(c, key.order_id, key.cart, new_status, message, retry_at, increment != 0);
        })
        .wait();
}

void run_download_task(std::shared_ptr<DownloadQueue> qp, FileKey key, std::shared_ptr<WorkerHandle> worker) {
    DownloadQueue& q = *qp;
    const std::stop_token stop = worker->stop.get_token();

    // 9. The end of every path. An aborted worker stops here: the command that
    // aborted it removed its entry and reports the result itself.
    auto finish = [&] {
        // Claims are released even on abort, since they are keyed by this worker's id.
        q.release_paths(worker->id);
        if (stop.stop_requested()) return;
        q.remove_worker(key, *worker);
        q.wake->notify();
        emit_queue_updated(q);
    };

    // 1. Claim the file.
    {
        std::lock_guard guard(worker->status_guard);
        // Checking the stop under the guard means a cancel either came first, leaving the file
        // untouched, or waits until the file is downloading.
        if (stop.stop_requested()) return finish();
        auto claimed = start_file_db(q.db, key);
        // A file that is no longer queued, or a failed database job, ends the worker without an
        // announcement.
        if (!claimed.ok() || !*claimed) return finish();
    }

    // 2. Announce.
    emit_event(*q.app, event::kDownloadStarted, FileEventPayload{key.order_id, key.cart, std::nullopt});

    // 3. The job.
    const Status result = process_download_job(q, key, *worker);
    if (stop.stop_requested() || result.ok()) return finish();

    // 4-5. The failure policy.
    const AppError& error = result.error();
    std::int64_t stored_attempts = 0;
    // Attempts are read only for errors the policy counts; other errors are decided with zero.
    if (failure_counts_attempts(error)) {
        auto attempts = read_attempts_db(q.db, key);
        if (attempts.ok()) stored_attempts = *attempts;
    }
    const FailureDecision d = decide_failure(error, stored_attempts, unix_seconds_now());

    // 6. Record it, unless a cancel got there first.
    {
        std::lock_guard guard(worker->status_guard);
        // A cancel that aborted the worker during the job keeps its canceled status; no failure is
        // written over it.
        if (stop.stop_requested()) return finish();
        (void)record_failure_db(q.db, key, d.new_status, d.message, d.retry_at, d.attempts_increment);
    }

    // 7-8.
    log::warn(kWorkerLogTarget, "Pobieranie {}/{}: {} → {}", key.order_id, key.cart, d.message, d.new_status);
    DownloadFailedPayload p;
    p.order_id = key.order_id;
    p.cart = key.cart;
    p.kind = d.kind;
    p.retry_at = d.retry_at;
    p.message = d.message;
    emit_event(*q.app, event::kDownloadFailed, p);
    finish();
}

}  // namespace zv
