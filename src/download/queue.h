// The download queue service: the scheduler loop that moves queued files to
// workers, the map of running workers, the user's pause, the last folder
// check, the snapshot sent as "queue-updated", cancelling, and the clean-up
// of stale partial files in the download folder's ".zv-partial".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_handle.h"
#include "config.h"
#include "db/database.h"
#include "download/queue_types.h"
#include "result.h"
#include "runtime/loop.h"
#include "runtime/wake_signal.h"

namespace zv {

class ApiClient;

inline constexpr const char* kQueueLogTarget = "zv_downloader_lib::download::queue";
inline constexpr const char* kPartialFolderName = ".zv-partial";

// One running worker. The entry in the running map is this object, so a
// worker that ends late (or was aborted) can tell whether the entry under its
// key is still its own and never removes a newer worker's entry.
struct WorkerHandle {
    std::uint64_t id = 0;
    std::stop_source stop;
    // Held by the worker around each of its own status writes (with a check
    // of the stop request) and by "cancel_download" around its cancellability
    // check and the abort, so a cancel can never slip between a worker's
    // check and its write: a cancelled file never comes back as downloaded.
    std::mutex status_guard;

    // Set when the worker's thread has left its body.
    void mark_finished();
    bool wait_finished(std::chrono::milliseconds limit);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool finished_ = false;
};

class DownloadQueue : public std::enable_shared_from_this<DownloadQueue> {
public:
    DownloadQueue(AppHandlePtr app, SettingsStore settings, std::shared_ptr<ApiClient> api, Database db);
    ~DownloadQueue();

    AppHandlePtr app;
    SettingsStore settings;
    std::shared_ptr<ApiClient> api;
    Database db;
    std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
    std::atomic<bool> paused{false};
    std::atomic<bool> folder_ok{true};
    // Held from the snapshot's read to its emission. Commands, the scheduler
    // and workers all send "queue-updated"; unserialised, a snapshot read
    // before a change could be sent after the one read after it, and the page
    // would show the stale state until the next change (a running transfer
    // shown as queued for its whole length).
    std::mutex snapshot_emit_m;
    // Tests: called by a sender that finds another snapshot still on its way,
    // just before it waits for that one to be sent; lets a test hold the
    // first emission until the second sender has reached the lock.
    void set_snapshot_wait_hook(std::function<void()> hook);
    void note_snapshot_wait();
    // Scheduler passes finished since the start (tests wait on it instead of
    // on the clock, so "nothing happened over two passes" means two passes).
    std::uint64_t scheduler_passes() const { return scheduler_passes_.load(); }

    // ---- running map ------------------------------------------------------
    std::vector<FileKey> running_keys() const;
    std::size_t running_count() const;
    std::shared_ptr<WorkerHandle> running_worker(const FileKey& key) const;
    // Removes the entry only when it is `worker`'s own.
    void remove_worker(const FileKey& key, const WorkerHandle& worker);
    // Removes whatever entry the key has and answers it.
    std::shared_ptr<WorkerHandle> take_worker(const FileKey& key);
    std::vector<FileKey> collect_active_matches(const std::string& order_id, std::optional<std::int64_t> cart) const;

    // Starts workers for the keys in order while fewer than `limit` run;
    // keys already running are skipped. True when one was started.
    bool start_workers(const std::vector<FileKey>& keys, std::size_t limit);

    // ---- acknowledgements refused by the service ----------------------------
    // Whether an acknowledgement of the key may be offered now.
    bool ack_due(const FileKey& key) const;
    void note_ack_refused(const FileKey& key);
    void note_ack_accepted(const FileKey& key);

    // ---- names in use by running workers -------------------------------------
    // Paths (archives, output folders) that running workers are writing. A
    // path claimed by another key is taken; the same key may claim again.
    // Claims are released by the worker that made them, so a worker that
    // ends late never releases a newer worker's claims.
    bool claim_path(const std::string& path, const FileKey& key, std::uint64_t worker_id);
    void release_paths(std::uint64_t worker_id);
    bool path_claimed_by_other(const std::string& path, const FileKey& key) const;
    std::mutex& naming_mutex() { return naming_m_; }

    // ---- lifetime -------------------------------------------------------------
    void start_loop();
    // Stops the scheduler, asks every worker to stop and waits (bounded) for
    // the worker threads to leave. Used by the headless host's shutdown.
    void shutdown(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool shutting_down() const { return shutting_down_.load(); }
    // Worker threads still inside their body.
    std::size_t live_worker_threads() const;

private:
    void worker_thread_ended();

    mutable std::mutex active_m_;
    std::unordered_map<FileKey, std::shared_ptr<WorkerHandle>, FileKeyHash> active_;
    std::uint64_t next_worker_id_ = 1;

    mutable std::mutex ack_m_;
    struct AckBackoff {
        int refusals = 0;
        std::chrono::steady_clock::time_point next_try;
    };
    std::unordered_map<FileKey, AckBackoff, FileKeyHash> ack_backoff_;

    mutable std::mutex claims_m_;
    struct Claim {
        FileKey key;
        std::uint64_t worker_id = 0;
    };
    std::unordered_map<std::string, Claim> claims_;
    std::mutex naming_m_;

    mutable std::mutex snapshot_hook_m_;
    std::function<void()> snapshot_wait_hook_;
    std::atomic<std::uint64_t> scheduler_passes_{0};

    LoopThread loop_;
    std::atomic<bool> shutting_down_{false};
    mutable std::mutex threads_m_;
    std::condition_variable threads_cv_;
    std::size_t live_threads_ = 0;
};

// Builds the queue, starts the scheduler loop (first pass at once, then every
// 3 s or on a wake-up) and registers its shutdown with the application handle.
std::shared_ptr<DownloadQueue> start_download_queue(AppHandlePtr app, std::shared_ptr<ApiClient> api, Database db,
                                                    SettingsStore settings);

// One scheduler pass (exposed for tests).
Status scheduler_pass(DownloadQueue& queue, std::stop_token stop = {});

// The configured download folder; an empty text counts as none, so files
// never land relative to the working folder.
std::optional<std::filesystem::path> configured_download_folder(const Settings& settings);

QueueState build_queue_state(std::vector<QueueItem> items, std::size_t active, bool user_paused, bool folder_ok);
Result<QueueState> queue_snapshot(DownloadQueue& queue);
// Sends "queue-updated" with a fresh snapshot; a failed snapshot sends nothing.
void emit_queue_updated(DownloadQueue& queue);
void set_paused(DownloadQueue& queue, bool value);

// Aborts the running workers of the order (or of one cart) whose files are
// still queued or downloading, marks the files canceled and cleans the
// partial folder. The scheduler is not woken.
Status cancel_download(DownloadQueue& queue, const std::string& order_id, std::optional<std::int64_t> cart);

// The staging folder inside ".zv-partial" where a file's archive is
// extracted before its files move into the download folder.
inline constexpr const char* kStagingPrefix = "extract-";
std::string staging_folder_name(const FileKey& key);

// Removes entries of the partial folder last written more than an hour ago:
// files, and the staging folders of extractions a killed program left behind
// (except those named in `in_use`); other subfolders stay. Never follows a
// symbolic link: a linked partial folder is not listed, a link inside it is
// removed as a link, by its own time, and a staging folder is removed without
// entering links inside it.
void remove_stale_partials(const std::filesystem::path& partial_folder,
                           const std::vector<std::string>& in_use = {});
void clean_partial_folder(DownloadQueue& queue);
// Runs clean_partial_folder once on the task pool.
void clean_partials_at_startup(const std::shared_ptr<DownloadQueue>& queue);

}  // namespace zv
