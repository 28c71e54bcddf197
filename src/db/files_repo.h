// The statements on order_files: one row per archive of an order (cart 0 is
// the whole order). Every function takes the locked connection; callers run
// them inside one Database job (the start-up repair runs directly).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "json.h"
#include "result.h"

struct sqlite3;

namespace zv {

// One order_files row as the program reads it (updated_at is left out).
struct OrderFile {
    std::string order_id;
    std::int64_t cart = 0;
    std::string status;
    std::optional<std::string> zip_path;
    std::optional<std::string> extracted_path;
    std::optional<std::int64_t> bytes_total;
    std::int64_t bytes_done = 0;
    std::int64_t attempts = 0;
    std::optional<std::string> next_retry_at;
    bool acked = false;
    std::optional<std::string> error;

    bool operator==(const OrderFile&) const = default;

    // Towards the page: every key written, absent values as null.
    Json to_json() const;
};

// A pending row for each cart that has none; existing rows keep their state.
Status insert_pending_files(sqlite3* conn, const std::string& order_id, const std::vector<std::int64_t>& carts);

// Moves the file to `new_status` only when its status is one of `allowed`; a
// move to "downloaded" or "done" also clears the error of an earlier attempt.
// True when the row changed.
Result<bool> set_file_status_from(sqlite3* conn, const std::string& order_id, std::int64_t cart,
                                  const std::vector<std::string>& allowed, const std::string& new_status);

Status update_file_progress(sqlite3* conn, const std::string& order_id, std::int64_t cart, std::int64_t bytes_done,
                            std::optional<std::int64_t> bytes_total);

// The order's files by ascending cart; empty when it has none.
Result<std::vector<OrderFile>> list_order_files(sqlite3* conn, const std::string& order_id);

Status ack_file(sqlite3* conn, const std::string& order_id, std::int64_t cart);

// Records a failure: new status, error text and next retry time (absent ones
// stored as NULL); attempts grow by one when `count_attempt`. A cancelled
// file stays cancelled: a worker that ran on after the cancel cannot turn it
// back into a failure that the scheduler would retry.
Status fail_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, const std::string& new_status,
                 const std::optional<std::string>& error, const std::optional<std::string>& next_retry_at,
                 bool count_attempt);

// Stores the archive and/or extraction path; an absent one keeps the stored
// value (paths are never cleared here).
Status set_file_paths(sqlite3* conn, const std::string& order_id, std::int64_t cart,
                      const std::optional<std::string>& zip_path, const std::optional<std::string>& extracted_path);

// Forgets the file's archive path (the archive is gone).
Status clear_file_archive_path(sqlite3* conn, const std::string& order_id, std::int64_t cart);

// Back to "queued" from any status, error and retry time cleared, progress 0;
// `reset` also clears attempts and the recorded size, so the archive on disk
// no longer counts as complete and is downloaded afresh. The archive's path
// stays: the new download keeps the file's name.
Status requeue_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, bool reset);

// Start-up repair of what a previous run left half done: downloading ->
// queued, extracting -> extract_failed, and with auto-extract on, acknowledged
// downloaded archives never extracted -> queued.
Status recover_interrupted_files(sqlite3* conn, bool auto_extract);

// Locks the database and runs recover_interrupted_files (start-up, main thread).
Status recover_after_restart(const Database& db, bool auto_extract);

}  // namespace zv
