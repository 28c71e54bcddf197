// The statements of the file status machine that belong to the queue: the
// enqueue rules (by hand, backlog, retry of one file), the scheduler's four
// statements, the snapshot's listing and cancelling. Each function takes the
// locked connection; callers run it inside one Database job, so a status read
// and the write decided on it can never be separated by another statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/queue_types.h"
#include "result.h"

struct sqlite3;

namespace zv {

// ---- enqueue rules --------------------------------------------------------

// Queues the archives of the given orders by the file rule and "force", and
// sorts the orders into the three lists. `now` and `cutoff` are time texts.
Result<EnqueueResult> enqueue_orders(sqlite3* conn, const std::vector<std::string>& order_ids, bool force,
                                     const std::string& now, const std::string& cutoff);

// The backlog condition on orders o (never started): its SQL text; its
// parameters bind the cut-off first, then the licences.
std::string backlog_filter(std::size_t licence_count);
Result<std::int64_t> count_backlog(sqlite3* conn, const std::vector<std::string>& licences,
                                   const std::string& cutoff);
// Counts the backlog orders, then queues their pending files; the count.
Result<std::int64_t> enqueue_backlog(sqlite3* conn, const std::vector<std::string>& licences,
                                     const std::string& now, const std::string& cutoff);
// "retry_file": a failed, failed-for-good, extract-failed or canceled file
// back to queued with its attempts from zero; anything else is left alone.
Status requeue_failed_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, const std::string& now);

// ---- scheduler ------------------------------------------------------------

// throttled / failed_retryable files whose retry time has come back to
// queued; the number of files.
Result<std::int64_t> requeue_due_retries(sqlite3* conn, const std::string& now);
// Downloaded files the service has not acknowledged yet, at most `limit`,
// least recently changed first.
Result<std::vector<FileKey>> list_unacked_files(sqlite3* conn, std::int64_t limit);
// Pending files of orders eligible for automatic download.
Result<std::int64_t> auto_enqueue(sqlite3* conn, const std::vector<std::string>& licences, const std::string& now,
                                  const std::string& cutoff);
// At most 32 queued files, least recently changed first.
Result<std::vector<FileKey>> list_queued_files(sqlite3* conn);

// ---- snapshot and cancel ----------------------------------------------------

// The listed files, most recently changed first, at most 100; a queued file
// whose key is running shows as downloading.
Result<std::vector<QueueItem>> list_queue_items(sqlite3* conn, const std::vector<FileKey>& running);
// True when the file is queued or downloading.
Result<bool> is_file_cancellable(sqlite3* conn, const std::string& order_id, std::int64_t cart);
// queued / downloading / throttled / failed_retryable files of one cart, or
// of every cart of the order, to canceled; the number of files.
Result<std::int64_t> cancel_files(sqlite3* conn, const std::string& order_id, std::optional<std::int64_t> cart,
                                  const std::string& now);

// True when another file (not `key`) records `path` as its archive or its
// extraction folder.
Result<bool> path_used_by_other_file(sqlite3* conn, const std::string& path, const FileKey& key);

}  // namespace zv
