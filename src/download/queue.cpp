/*
 * Runs the download queue: a loop thread calls `scheduler_pass` on a fixed period, and each pass
 * requeues due retries, sends owed acknowledgements, auto-queues new orders, checks the download
 * folder and starts workers. `start_workers` puts a `WorkerHandle` into `active_` and spawns a
 * task that runs `run_download_task`, then marks the handle finished and lowers `live_threads_`,
 * which `shutdown` waits on. Per-key acknowledgement backoff and per-path claims live in their own
 * maps, each behind its own mutex. Snapshot events go out through `emit_queue_updated`, and
 * `cancel_download` and the partial-folder clean-up both end in one.
 */
#include "download/queue.h"

#include <algorithm>
#include <system_error>

#include "api/client.h"
#include "db/database.h"
#include "download/extract.h"
#include "download/failure_policy.h"
#include "download/file_status_db.h"
#include "download/folder_check.h"
#include "download/transfer.h"
#include "download/worker.h"
#include "events.h"
#include "log.h"
#include "platform/file_info.h"
#include "runtime/thread_pool.h"

namespace zv {

namespace fs = std::filesystem;

namespace {
// Period handed to the loop thread that runs `scheduler_pass`.
constexpr auto kSchedulerPeriod = std::chrono::seconds(3);
// Upper bound on acknowledgements sent in one pass; only those actually sent count, so skipped
// keys do not use it up.
constexpr std::size_t kAcksPerPass = 10;
// Looked at per pass to find acknowledgements that are due; refused ones that
// still wait are passed over, so they cannot starve the rest.
constexpr std::int64_t kUnackedScan = 200;
// Entries of the partial folder last modified more than an hour ago count as stale.
constexpr auto kStaleAfter = std::chrono::seconds(3600);
}  // namespace

// ---- WorkerHandle ---------------------------------------------------------------

void WorkerHandle::mark_finished() {
    {
        // The flag is set under the mutex before notifying, so a waiter that checks the predicate
        // between its test and its sleep cannot miss the change.
        std::lock_guard lk(m_);
        finished_ = true;
    }
    cv_.notify_all();
}

// True if the worker finished within `limit`, false on timeout; it returns at once when already
// finished.
bool WorkerHandle::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return finished_; });
}

// ---- DownloadQueue ---------------------------------------------------------------

DownloadQueue::DownloadQueue(AppHandlePtr app_, SettingsStore settings_, std::shared_ptr<ApiClient> api_, Database db_)
    : app(std::move(app_)), settings(std::move(settings_)), api(std::move(api_)), db(std::move(db_)) {}

// The loop's callback captures `this`, so it must stop before the members go; workers hold a
// `shared_ptr` to the queue, so none can outlive it.
DownloadQueue::~DownloadQueue() { loop_.stop(); }

// A copy taken under the lock; a worker may start or leave right after it returns.
std::vector<FileKey> DownloadQueue::running_keys() const {
    std::lock_guard lk(active_m_);
    std::vector<FileKey> keys;
    keys.reserve(active_.size());
    for (const auto& [k, _] : active_) keys.push_back(k);
    return keys;
}

std::size_t DownloadQueue::running_count() const {
    std::lock_guard lk(active_m_);
    return active_.size();
}

std::shared_ptr<WorkerHandle> DownloadQueue::running_worker(const FileKey& key) const {
    std::lock_guard lk(active_m_);
    auto it = active_.find(key);
    return it == active_.end() ? nullptr : it->second;
}

// Erases only when the entry is this very handle, so a worker that was cancelled and replaced by a
// newer worker for the same key cannot remove its successor.
void DownloadQueue::remove_worker(const FileKey& key, const WorkerHandle& worker) {
    std::lock_guard lk(active_m_);
    auto it = active_.find(key);
    if (it != active_.end() && it->second.get() == &worker) active_.erase(it);
}

// Removes and returns whatever handle holds `key`, whoever it is; null when none runs.
std::shared_ptr<WorkerHandle> DownloadQueue::take_worker(const FileKey& key) {
    std::lock_guard lk(active_m_);
    auto it = active_.find(key);
    if (it == active_.end()) return nullptr;
    auto w = std::move(it->second);
    active_.erase(it);
    return w;
}

// An empty `cart` matches every cart of the order.
std::vector<FileKey> DownloadQueue::collect_active_matches(const std::string& order_id,
                                                           std::optional<std::int64_t> cart) const {
    std::lock_guard lk(active_m_);
    std::vector<FileKey> keys;
    for (const auto& [k, _] : active_) {
        if (k.order_id == order_id && (!cart || k.cart == *cart)) keys.push_back(k);
    }
    return keys;
}

// Goes through `keys` in order, counting every running worker against `limit`. Example: limit 2, A
// already running, keys [A, B, C]: A is skipped, B starts, the map then holds 2 and C is not
// started.
bool DownloadQueue::start_workers(const std::vector<FileKey>& keys, std::size_t limit) {
    if (shutting_down_) return false;
    bool started = false;
    std::lock_guard lk(active_m_);
    for (const auto& key : keys) {
        if (active_.size() >= limit) break;
        if (active_.count(key)) continue;
        auto worker = std::make_shared<WorkerHandle>();
        worker->id = next_worker_id_++;
        active_.emplace(key, worker);
        {
            std::lock_guard tl(threads_m_);
            // Counted before the task is spawned, so `shutdown` also waits for a task that has not
            // begun yet.
            ++live_threads_;
        }
        // Spawning does not wait, so it may happen under the map's lock; the
        // worker's own removal needs the same lock, so it comes after this
        // insertion.
        task_pool().spawn([self = shared_from_this(), key, worker] {
            // `self` keeps the queue alive for the task; the handle is marked finished before the
            // count drops, so `cancel_download`'s wait ends no later than `shutdown`'s.
            run_download_task(self, key, worker);
            worker->mark_finished();
            self->worker_thread_ended();
        });
        started = true;
    }
    return started;
}

void DownloadQueue::worker_thread_ended() {
    {
        std::lock_guard lk(threads_m_);
        --live_threads_;
    }
    threads_cv_.notify_all();
}

std::size_t DownloadQueue::live_worker_threads() const {
    std::lock_guard lk(threads_m_);
    return live_threads_;
}

// A key with no backoff entry is due.
bool DownloadQueue::ack_due(const FileKey& key) const {
    std::lock_guard lk(ack_m_);
    auto it = ack_backoff_.find(key);
    return it == ack_backoff_.end() || std::chrono::steady_clock::now() >= it->second.next_try;
}

void DownloadQueue::note_ack_refused(const FileKey& key) {
    std::lock_guard lk(ack_m_);
    auto& b = ack_backoff_[key];
    ++b.refusals;
    // The delay comes from `ack_backoff` with the running refusal count: the first refusal passes
    // 1, the second 2.
    b.next_try = std::chrono::steady_clock::now() + ack_backoff(b.refusals);
}

void DownloadQueue::note_ack_accepted(const FileKey& key) {
    std::lock_guard lk(ack_m_);
    // Dropping the entry makes a later refusal start counting again from 1.
    ack_backoff_.erase(key);
}

// True when the path was free or already held for the same key; in the second case the claim moves
// to the new worker id, so releasing an earlier worker's paths no longer drops it. False when
// another key holds the path.
bool DownloadQueue::claim_path(const std::string& path, const FileKey& key, std::uint64_t worker_id) {
    std::lock_guard lk(claims_m_);
    auto [it, inserted] = claims_.emplace(path, Claim{key, worker_id});
    if (!inserted && it->second.key == key) it->second.worker_id = worker_id;
    return inserted || it->second.key == key;
}

// Drops every path claimed under `worker_id`, whichever key it was for.
void DownloadQueue::release_paths(std::uint64_t worker_id) {
    std::lock_guard lk(claims_m_);
    for (auto it = claims_.begin(); it != claims_.end();) {
        if (it->second.worker_id == worker_id) {
            it = claims_.erase(it);
        } else {
            ++it;
        }
    }
}

// An unclaimed path, or one held for `key` itself, gives false.
bool DownloadQueue::path_claimed_by_other(const std::string& path, const FileKey& key) const {
    std::lock_guard lk(claims_m_);
    auto it = claims_.find(path);
    return it != claims_.end() && !(it->second.key == key);
}

// A failed pass is only logged; the loop goes on, and `scheduler_passes_` counts failed passes
// too.
void DownloadQueue::start_loop() {
    loop_ = LoopThread(wake, std::chrono::duration_cast<std::chrono::milliseconds>(kSchedulerPeriod),
                       [this](std::stop_token st) {
                           auto r = scheduler_pass(*this, st);
                           if (!r.ok()) log::error(kQueueLogTarget, "scheduler: {}", r.error().message());
                           scheduler_passes_.fetch_add(1);
                       });
}

void DownloadQueue::shutdown(std::chrono::milliseconds limit) {
    // Set first, so `start_workers` refuses new workers even if a pass is still running.
    shutting_down_ = true;
    loop_.stop();
    {
        std::lock_guard lk(active_m_);
        // Workers already removed by `cancel_download` are not in the map, but their stop was
        // requested there.
        for (auto& [_, w] : active_) w->stop.request_stop();
    }
    std::unique_lock lk(threads_m_);
    // Returns after `limit` even if some worker threads are still running.
    threads_cv_.wait_for(lk, limit, [&] { return live_threads_ == 0; });
}

std::shared_ptr<DownloadQueue> start_download_queue(AppHandlePtr app, std::shared_ptr<ApiClient> api, Database db,
                                                    SettingsStore settings) {
    auto queue = std::make_shared<DownloadQueue>(app, std::move(settings), std::move(api), std::move(db));
    queue->start_loop();
    // The shutdown handler holds its own reference, so the queue lives at least until that handler
    // is dropped.
    if (app) app->on_shutdown([queue] { queue->shutdown(); });
    return queue;
}

// ---- folder ------------------------------------------------------------------------

std::optional<fs::path> configured_download_folder(const Settings& settings) {
    // Missing and empty settings both mean no folder.
    if (!settings.download_folder || settings.download_folder->empty()) return std::nullopt;
    // The setting is UTF-8 text; a plain narrow path would be read in the
    // system code page on Windows and miss a folder with Polish letters.
    return path_from_utf8(*settings.download_folder);
}

// ---- scheduler pass --------------------------------------------------------------------

Status scheduler_pass(DownloadQueue& q, std::stop_token stop) {
    // 1. Nothing runs without a session.
    if (!q.api || !q.api->has_session()) return {};

    // 2. Due retries back into the queue.
    const std::string now = now_utc_str();
    // `n` is how many retries went back to the queue; a positive count forces a queue event at the
    // end of every path below, even with no new worker.
    ZV_TRY_ASSIGN(const std::int64_t n,
                  q.db.run_blocking([now](sqlite3* c) { return requeue_due_retries(c, now); }).wait());

    // 3. Acknowledgements still owed; a failed listing is passed over.
    auto unacked = q.db.run_blocking([](sqlite3* c) { return list_unacked_files(c, kUnackedScan); }).wait();
    // A failed listing skips acknowledgements for this pass only.
    if (unacked.ok()) {
        std::size_t offered = 0;
        for (const auto& key : *unacked) {
            // A failed attempt counts as offered too, so at most `kAcksPerPass` calls are made per
            // pass.
            if (offered >= kAcksPerPass || stop.stop_requested()) break;
            if (!q.ack_due(key)) continue;
            // A running worker acknowledges its own file; sending it here too
            // would acknowledge it twice. Workers start only later in this
            // pass, so the test cannot race a new one.
            if (q.running_worker(key)) continue;
            ++offered;
            if (ack_downloaded(q, key.order_id, key.cart, stop)) {
                log::info(kQueueLogTarget, "Zaległy ack wysłany: {}/{}", key.order_id, key.cart);
            }
        }
    }
    if (stop.stop_requested()) return {};

    // 4. Automatic queuing of newly arrived orders.
    {
        const Settings s = settings_snapshot(q.settings);
        if (s.auto_download) {
            const auto licences = s.selected_licenses;
            // The licence list is copied into the job, so a later settings change does not touch
            // this pass.
            ZV_TRY_ASSIGN(const std::int64_t k, q.db.run_blocking([licences](sqlite3* c) {
                                                     return auto_enqueue(c, licences, now_utc_str(),
                                                                         order_cutoff_utc_str());
                                                 }).wait());
            if (k > 0) log::info(kQueueLogTarget, "Auto-download: dodano {} plików do kolejki", k);
        }
    }

    // 5. Paused by the user: no new workers.
    if (q.paused.load()) {
        // Paused: requeued retries are still reported, but no worker starts.
        if (n > 0) emit_queue_updated(q);
        return {};
    }

    // 6. Queued files.
    ZV_TRY_ASSIGN(const auto queued, q.db.run_blocking([](sqlite3* c) { return list_queued_files(c); }).wait());
    if (queued.empty()) {
        if (n > 0) emit_queue_updated(q);
        return {};
    }

    // 7. The download folder.
    {
        const Settings s = settings_snapshot(q.settings);
        const auto folder = configured_download_folder(s);
        // No configured folder counts as unavailable.
        const bool ok = folder ? check_download_folder(path_to_utf8(*folder)) : false;
        const bool before = q.folder_ok.exchange(ok);
        // `exchange` stores the new state and yields the old one, so the folder event and the
        // extra queue event go out only on a change, not on every pass.
        if (before != ok) {
            FolderStatusPayload p;
            p.available = ok;
            p.path = s.download_folder.value_or("");
            emit_event(*q.app, event::kFolderStatus, p);
            emit_queue_updated(q);
        }
        // An unavailable folder starts no workers; the queued files stay queued.
        if (!ok) return {};
    }
    if (stop.stop_requested()) return {};

    // 8. Workers, up to the concurrency setting.
    const Settings s = settings_snapshot(q.settings);
    // A concurrency of 0 is treated as 1.
    const std::size_t limit = s.concurrency == 0 ? 1 : s.concurrency;
    const bool started = q.start_workers(queued, limit);

    // 9.
    if (started || n > 0) emit_queue_updated(q);
    return {};
}

// ---- snapshot, pause, cancel -------------------------------------------------------------

QueueState build_queue_state(std::vector<QueueItem> items, std::size_t active, bool user_paused, bool folder_ok) {
    QueueState state;
    state.items = std::move(items);
    state.active = active;
    set_pause_fields(state, user_paused, folder_ok);
    return state;
}

// The running keys are read before the rows and the active count after them, so a worker that
// starts or ends in between can make the two disagree.
Result<QueueState> queue_snapshot(DownloadQueue& q) {
    auto running = q.running_keys();
    ZV_TRY_ASSIGN(auto items,
                  q.db.run_blocking([running](sqlite3* c) { return list_queue_items(c, running); }).wait());
    const bool user_paused = q.paused.load();
    const bool folder_ok = q.folder_ok.load();
    return build_queue_state(std::move(items), q.running_count(), user_paused, folder_ok);
}

void DownloadQueue::set_snapshot_wait_hook(std::function<void()> hook) {
    std::lock_guard lk(snapshot_hook_m_);
    snapshot_wait_hook_ = std::move(hook);
}

// The hook is copied under its mutex and called outside it, so a slow hook does not block
// `set_snapshot_wait_hook`.
void DownloadQueue::note_snapshot_wait() {
    std::function<void()> hook;
    {
        std::lock_guard lk(snapshot_hook_m_);
        hook = snapshot_wait_hook_;
    }
    if (hook) hook();
}

void emit_queue_updated(DownloadQueue& q) {
    // Held through the snapshot and the emit, so events leave in the order their snapshots were
    // taken; a caller that finds it busy first calls the wait hook, then blocks.
    std::unique_lock order(q.snapshot_emit_m, std::try_to_lock);
    if (!order.owns_lock()) {
        q.note_snapshot_wait();
        order.lock();
    }
    auto state = queue_snapshot(q);
    // No event when the snapshot fails or there is no app handle.
    if (!state.ok() || !q.app) return;
    emit_event(*q.app, event::kQueueUpdated, state->to_json());
}

void set_paused(DownloadQueue& q, bool value) {
    q.paused.store(value);
    // `wake` is the object the loop thread was built with.
    q.wake->notify();
    emit_queue_updated(q);
}

Status cancel_download(DownloadQueue& q, const std::string& order_id, std::optional<std::int64_t> cart) {
    std::vector<std::shared_ptr<WorkerHandle>> aborted;
    for (const auto& key : q.collect_active_matches(order_id, cart)) {
        auto worker = q.running_worker(key);
        if (!worker) continue;
        // The check and the abort happen under the worker's status guard, so
        // the worker cannot move the file on between them.
        std::lock_guard guard(worker->status_guard);
        auto cancellable =
            q.db.run_blocking([key](sqlite3* c) { return is_file_cancellable(c, key.order_id, key.cart); }).wait();
        // A failed or negative check leaves the worker running and untouched.
        if (!cancellable.ok() || !*cancellable) continue;
        // Removed from the map before the stop, so the slot counts as free at once and the
        // worker's own removal later finds nothing of its own.
        q.remove_worker(key, *worker);
        worker->stop.request_stop();
        aborted.push_back(worker);
    }

    // Applied to the whole order or cart, so files that were only queued are cancelled as well as
    // the aborted ones.
    ZV_TRY(q.db.run_blocking([order_id, cart](sqlite3* c) {
                   return cancel_files(c, order_id, cart, now_utc_str());
               }).wait());

    // A stopped transfer removes its own part file as it unwinds; give it a
    // moment, so the clean-up and the snapshot see the result.
    for (auto& w : aborted) w->wait_finished(std::chrono::seconds(3));
    clean_partial_folder(q);
    emit_queue_updated(q);
    return {};
}

// ---- partial files -----------------------------------------------------------------------

std::string staging_folder_name(const FileKey& key) {
    std::string tag = key.order_id;
    if (key.cart != 0) tag += "-" + std::to_string(key.cart);
    return kStagingPrefix + sanitize_file_name(tag);
}

// Only entries older than `kStaleAfter` go: plain files and links always, subfolders only when
// they carry the staging prefix and are not in `in_use`. Removal errors are ignored, and an
// iteration error ends the sweep.
void remove_stale_partials(const fs::path& partial_folder, const std::vector<std::string>& in_use) {
    std::error_code ec;
    // A linked partial folder is not ours to clean.
    auto st = fs::symlink_status(partial_folder, ec);
    if (ec || st.type() != fs::file_type::directory) return;
    fs::directory_iterator it(partial_folder, ec);
    if (ec) return;
    const auto cutoff = std::chrono::system_clock::now() - kStaleAfter;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        auto kind = fs::symlink_status(entry, ec);
        if (ec) {
            ec.clear();
            // An entry whose kind cannot be read is skipped, and the error is cleared so it does
            // not end the loop.
            continue;
        }
        auto mtime = platform::modified_time_nofollow(entry);
        // A missing modification time keeps the entry.
        if (!mtime || !(*mtime < cutoff)) continue;
        std::error_code rm;
        if (kind.type() == fs::file_type::directory) {
            // A subfolder stays, unless it is a staging folder nobody uses.
            const std::string name = path_to_utf8(entry.filename());
            if (name.rfind(kStagingPrefix, 0) == 0 &&
                std::find(in_use.begin(), in_use.end(), name) == in_use.end()) {
                fs::remove_all(entry, rm);
            }
            continue;
        }
        fs::remove(entry, rm);  // removes a link itself, never its target
    }
}

void clean_partial_folder(DownloadQueue& q) {
    const auto folder = configured_download_folder(settings_snapshot(q.settings));
    if (!folder) return;
    const fs::path partial = *folder / kPartialFolderName;
    std::vector<std::string> in_use;
    // Staging names of every worker now running, so their folders survive the sweep whatever their
    // age.
    for (const auto& key : q.running_keys()) in_use.push_back(staging_folder_name(key));
    (void)spawn_blocking([partial, in_use]() -> Status {
        remove_stale_partials(partial, in_use);
        return {};
    }).wait();
}

void clean_partials_at_startup(const std::shared_ptr<DownloadQueue>& queue) {
    // Run on the task pool, so startup does not wait for the sweep.
    task_pool().spawn([queue] { clean_partial_folder(*queue); });
}

}  // namespace zv
