/*
 * Runs the queue's SQL against order_files and orders. enqueue_orders reads each order's state,
 * then each file's status, and chooses a requeue, a skip as downloaded or a skip as active. The
 * backlog, auto-enqueue, retry and cancel paths change files with UPDATEs filtered by status, so
 * rows in other states stay untouched. The backlog count and update share one WHERE text from
 * backlog_filter, so both bind the same parameters in the same order. Listings step rows until the
 * first step or row error, which is returned instead of the rows.
 */
#include "download/file_status_db.h"

#include <algorithm>

#include <fmt/format.h>

#include "db/files_repo.h"
#include "db/sqlite.h"

namespace zv {

namespace {

// Builds the placeholder list of an IN clause: n = 3 gives "?,?,?", and n = 0 gives an empty
// string. That is why callers add the IN clause only for a nonzero count.
std::string question_marks(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? ",?" : "?");
    return s;
}

struct EnqueueOrderState {
    std::optional<std::string> deleted_at;
    std::optional<std::string> downloaded_at;
    std::string status;
    std::int64_t size = 0;
    std::string created_at;
};

// Nothing when the statement fails or finds no row: the caller sorts such an
// order into skippedActive.
std::optional<EnqueueOrderState> read_enqueue_order_state(sqlite3* conn, const std::string& order_id) {
    auto st = db::Statement::prepare(
        conn, "SELECT deleted_at, downloaded_at, status, size, created_at FROM orders WHERE id = ?1");
    if (!st.ok()) return std::nullopt;
    st->bind(1, order_id);
    auto row = st->step();
    if (!row.ok() || !*row) return std::nullopt;
    EnqueueOrderState s;
    s.deleted_at = st->opt_text(0);
    s.downloaded_at = st->opt_text(1);
    s.status = st->text(2);
    s.size = st->int64(3);
    s.created_at = st->text(4);
    if (!st->row_status().ok()) return std::nullopt;
    return s;
}

// Steps the prepared statement to its end, reading order_id and cart from columns 0 and 1. The
// first step or column error ends the read and is returned instead of the keys read so far.
Result<std::vector<FileKey>> read_keys(db::Statement& st) {
    std::vector<FileKey> keys;
    for (;;) {
        ZV_TRY_ASSIGN(bool row, st.step());
        if (!row) break;
        FileKey k{st.text(0), st.int64(1)};
        ZV_TRY(st.row_status());
        keys.push_back(std::move(k));
    }
    return keys;
}

}  // namespace

Result<EnqueueResult> enqueue_orders(sqlite3* conn, const std::vector<std::string>& order_ids, bool force,
                                     const std::string& now, const std::string& cutoff) {
    EnqueueResult out;
    for (const auto& id : order_ids) {
        auto order = read_enqueue_order_state(conn, id);
        // created_at and cutoff compare as strings. A missing, deleted, empty, canceled or too old
        // order lands in skippedActive without its files being read.
        if (!order || order->deleted_at || order->size == 0 || order->status == "canceled" ||
            order->created_at < cutoff) {
            out.skipped_active.push_back(id);
            continue;
        }
        ZV_TRY_ASSIGN(auto files, list_order_files(conn, id));
        bool requeued = false, downloaded = false, active = false;
        for (const auto& f : files) {
            // Each file gets exactly one action. Requeue and RequeueReset differ only in the reset
            // flag passed to requeue_file.
            enum class Act { Requeue, RequeueReset, Downloaded, Active } act;
            const std::string& s = f.status;
            if (s == file_status::kPending) {
                // A pending file counts as downloaded only when force is off and the order already
                // has a download time.
                act = (force || !order->downloaded_at) ? Act::Requeue : Act::Downloaded;
            } else if (s == file_status::kDone || s == file_status::kDownloaded) {
                act = force ? Act::RequeueReset : Act::Downloaded;
            } else if (s == file_status::kFailedTerminal) {
                act = force ? Act::RequeueReset : Act::Active;
            } else if (s == file_status::kQueued || s == file_status::kDownloading || s == file_status::kExtracting) {
                act = Act::Active;
            } else if (s == file_status::kThrottled) {
                // A throttled file with no retry time, or one whose time is now or earlier, is
                // due. A later retry time keeps it active.
                const bool due = !f.next_retry_at || *f.next_retry_at <= now;
                act = due ? Act::Requeue : Act::Active;
            } else {
                // failed_retryable, extract_failed, canceled and any unknown text.
                act = Act::Requeue;
            }
            switch (act) {
                case Act::Requeue:
                case Act::RequeueReset:
                    ZV_TRY(requeue_file(conn, f.order_id, f.cart, act == Act::RequeueReset));
                    requeued = true;
                    break;
                case Act::Downloaded:
                    downloaded = true;
                    break;
                case Act::Active:
                    active = true;
                    break;
            }
        }
        // One requeued file is enough to list the order as enqueued, and downloaded wins over
        // active. An order with no files sets no flag and appears in none of the lists.
        if (requeued) {
            out.enqueued.push_back(id);
        } else if (downloaded) {
            out.skipped_downloaded.push_back(id);
        } else if (active) {
            out.skipped_active.push_back(id);
        }
    }
    return out;
}

std::string backlog_filter(std::size_t licence_count) {
    std::string licence_cond;
    // With no licences the IN clause is left out, so an empty list matches orders of every licence
    // rather than none.
    if (licence_count > 0) licence_cond = fmt::format(" AND o.license_id IN ({})", question_marks(licence_count));
    // An order is backlog only while all its files are pending. One file in any other status
    // excludes the whole order.
    return "o.deleted_at IS NULL AND o.status <> 'canceled' AND o.size > 0 AND o.created_at >= ?"
           " AND o.downloaded_at IS NULL" +
           licence_cond +
           " AND NOT EXISTS (SELECT 1 FROM order_files f WHERE f.order_id = o.id AND f.status <> 'pending')";
}

Result<std::int64_t> count_backlog(sqlite3* conn, const std::vector<std::string>& licences,
                                   const std::string& cutoff) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, "SELECT COUNT(*) FROM orders o WHERE " +
                                                            backlog_filter(licences.size())));
    int i = 1;
    st.bind(i++, cutoff);
    for (const auto& l : licences) st.bind(i++, l);
    ZV_TRY_ASSIGN(bool row, st.step());
    // COUNT(*) yields a row even over no matches, so an empty step is reported as a database error
    // rather than as zero.
    if (!row) return AppError::db(0, "COUNT(*) gave no row");
    std::int64_t n = st.int64(0);
    ZV_TRY(st.row_status());
    return n;
}

Result<std::int64_t> enqueue_backlog(sqlite3* conn, const std::vector<std::string>& licences,
                                     const std::string& now, const std::string& cutoff) {
    // The count is taken before the UPDATE on the same connection and is what the caller gets
    // back. It counts orders, not the files the UPDATE changes.
    ZV_TRY_ASSIGN(std::int64_t n, count_backlog(conn, licences, cutoff));
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn, "UPDATE order_files SET status = 'queued', updated_at = ? WHERE status = 'pending'"
                                     " AND order_id IN (SELECT o.id FROM orders o WHERE " +
                                         backlog_filter(licences.size()) + ")"));
    // The UPDATE's own placeholder comes first, so now is bound at 1 and the filter's cut-off and
    // licences follow from 2.
    int i = 1;
    st.bind(i++, now);
    st.bind(i++, cutoff);
    for (const auto& l : licences) st.bind(i++, l);
    ZV_TRY(st.run());
    return n;
}

Status requeue_failed_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, const std::string& now) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "UPDATE order_files SET status = 'queued', error = NULL, next_retry_at = NULL,"
                               " bytes_done = 0, attempts = 0, updated_at = ?1 WHERE order_id = ?2 AND cart = ?3"
                               " AND status IN ('failed_terminal','failed_retryable','extract_failed','canceled')"));
    st.bind(1, now).bind(2, order_id).bind(3, cart);
    return st.run();
}

Result<std::int64_t> requeue_due_retries(sqlite3* conn, const std::string& now) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "UPDATE order_files SET status = 'queued', updated_at = ?1 WHERE status IN"
                               " ('throttled','failed_retryable') AND next_retry_at IS NOT NULL AND next_retry_at <= ?1"));
    st.bind(1, now);
    ZV_TRY(st.run());
    return st.changes();
}

Result<std::vector<FileKey>> list_unacked_files(sqlite3* conn, std::int64_t limit) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "SELECT order_id, cart FROM order_files WHERE acked = 0 AND status IN"
                               " ('downloaded','extracting','done') ORDER BY updated_at ASC LIMIT ?1"));
    st.bind(1, limit);
    return read_keys(st);
}

Result<std::int64_t> auto_enqueue(sqlite3* conn, const std::vector<std::string>& licences, const std::string& now,
                                  const std::string& cutoff) {
    std::string licence_cond;
    // Unlike backlog_filter, this ignores downloaded_at but requires auto_eligible = 1. The plain
    // licence placeholders are numbered after ?1 and ?2, so binding starts at 3.
    if (!licences.empty()) licence_cond = fmt::format(" AND o.license_id IN ({})", question_marks(licences.size()));
    ZV_TRY_ASSIGN(auto st,
                  db::Statement::prepare(
                      conn, "UPDATE order_files SET status = 'queued', updated_at = ?1 WHERE status = 'pending'"
                            " AND order_id IN (SELECT o.id FROM orders o WHERE o.auto_eligible = 1"
                            " AND o.deleted_at IS NULL AND o.status <> 'canceled' AND o.size > 0"
                            " AND o.created_at >= ?2" +
                                licence_cond +
                                " AND NOT EXISTS (SELECT 1 FROM order_files f WHERE f.order_id = o.id"
                                " AND f.status <> 'pending'))"));
    st.bind(1, now).bind(2, cutoff);
    int i = 3;
    for (const auto& l : licences) st.bind(i++, l);
    ZV_TRY(st.run());
    return st.changes();
}

Result<std::vector<FileKey>> list_queued_files(sqlite3* conn) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "SELECT order_id, cart FROM order_files WHERE status = 'queued'"
                               " ORDER BY updated_at ASC LIMIT 32"));
    return read_keys(st);
}

Result<std::vector<QueueItem>> list_queue_items(sqlite3* conn, const std::vector<FileKey>& running) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "SELECT f.order_id, o.name, f.cart, f.status, f.bytes_done, f.bytes_total,"
                               " f.next_retry_at, f.error FROM order_files f JOIN orders o ON o.id = f.order_id"
                               " WHERE f.status IN ('queued','downloading','extracting','throttled',"
                               "'failed_retryable','failed_terminal','extract_failed')"
                               " ORDER BY f.updated_at DESC LIMIT 100"));
    std::vector<QueueItem> items;
    for (;;) {
        ZV_TRY_ASSIGN(bool row, st.step());
        if (!row) break;
        QueueItem it;
        it.order_id = st.text(0);
        it.order_name = st.text(1);
        it.cart = st.int64(2);
        it.status = st.text(3);
        it.bytes_done = st.int64(4);
        it.bytes_total = st.opt_int64(5);
        it.next_retry_at = st.opt_text(6);
        it.error = st.opt_text(7);
        ZV_TRY(st.row_status());
        // Only the shown status of this item changes; the table row stays queued.
        if (it.status == file_status::kQueued &&
            std::find(running.begin(), running.end(), FileKey{it.order_id, it.cart}) != running.end()) {
            it.status = file_status::kDownloading;
        }
        items.push_back(std::move(it));
    }
    return items;
}

Result<bool> is_file_cancellable(sqlite3* conn, const std::string& order_id, std::int64_t cart) {
    ZV_TRY_ASSIGN(auto files, list_order_files(conn, order_id));
    for (const auto& f : files) {
        // The first file with this cart decides. A cart the order does not have answers false.
        if (f.cart == cart) return f.status == file_status::kQueued || f.status == file_status::kDownloading;
    }
    return false;
}

Result<std::int64_t> cancel_files(sqlite3* conn, const std::string& order_id, std::optional<std::int64_t> cart,
                                  const std::string& now) {
    std::string sql =
        "UPDATE order_files SET status = 'canceled', updated_at = ?1 WHERE order_id = ?2"
        " AND status IN ('queued','downloading','throttled','failed_retryable')";
    // Without a cart the statement touches every cart of the order, and ?3 is neither in the text
    // nor bound.
    if (cart) sql += " AND cart = ?3";
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, sql));
    st.bind(1, now).bind(2, order_id);
    if (cart) st.bind(3, *cart);
    ZV_TRY(st.run());
    return st.changes();
}

Result<bool> path_used_by_other_file(sqlite3* conn, const std::string& path, const FileKey& key) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                               conn,
                               "SELECT 1 FROM order_files WHERE (zip_path = ?1 OR extracted_path = ?1)"
                               " AND NOT (order_id = ?2 AND cart = ?3) LIMIT 1"));
    st.bind(1, path).bind(2, key.order_id).bind(3, key.cart);
    // step reports whether a row came back, and that is the answer itself; LIMIT 1 stops at the
    // first matching file.
    return st.step();
}

}  // namespace zv
