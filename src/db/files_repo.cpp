/*
 * Keeps the per-cart download records of each order in the order_files table, addressing every row
 * by order id and cart number. Most functions take the raw connection and run their statements
 * directly, so they belong inside a Database job or with_lock. recover_after_restart takes the
 * lock itself. Rows start as 'pending' and move through statuses by filtered updates, and every
 * write stamps updated_at with now_utc_str. order_file_from_row turns a kFileColumns row into an
 * OrderFile, whose to_json gives camelCase keys with absent values as null.
 */
#include "db/files_repo.h"

#include <fmt/format.h>

#include "db/sqlite.h"

namespace zv {

namespace {
// Column order must match the indices order_file_from_row reads (0 is order_id, 10 is error), so
// adding or moving a column means changing both.
constexpr const char* kFileColumns =
    "order_id, cart, status, zip_path, extracted_path, bytes_total, bytes_done, attempts, next_retry_at, acked, error";

// acked is stored as an integer and any non-zero value reads as true. row_status is checked once,
// after all eleven columns are read.
Result<OrderFile> order_file_from_row(db::Statement& s) {
    OrderFile f;
    f.order_id = s.text(0);
    f.cart = s.int64(1);
    f.status = s.text(2);
    f.zip_path = s.opt_text(3);
    f.extracted_path = s.opt_text(4);
    f.bytes_total = s.opt_int64(5);
    f.bytes_done = s.int64(6);
    f.attempts = s.int64(7);
    f.next_retry_at = s.opt_text(8);
    f.acked = s.int64(9) != 0;
    f.error = s.opt_text(10);
    ZV_TRY(s.row_status());
    return f;
}

// Two overloads because paths are optional texts while bytes_total is an optional integer.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json OrderFile::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["cart"] = cart;
    j["status"] = status;
    j["zipPath"] = opt_json(zip_path);
    j["extractedPath"] = opt_json(extracted_path);
    j["bytesTotal"] = opt_json(bytes_total);
    j["bytesDone"] = bytes_done;
    j["attempts"] = attempts;
    j["nextRetryAt"] = opt_json(next_retry_at);
    j["acked"] = acked;
    j["error"] = opt_json(error);
    return j;
}

// One prepared statement is reset and rebound for each cart, and all rows share one timestamp.
// INSERT OR IGNORE skips any row that hits a constraint conflict instead of failing. An empty
// carts list writes nothing, and the first failing insert ends the loop.
Status insert_pending_files(sqlite3* conn, const std::string& order_id, const std::vector<std::int64_t>& carts) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, "INSERT OR IGNORE INTO order_files(order_id, cart, status, updated_at) "
                                    "VALUES(?1, ?2, 'pending', ?3)"));
    const std::string now = now_utc_str();
    for (std::int64_t cart : carts) {
        s.reset();
        s.bind(1, order_id).bind(2, cart).bind(3, now);
        ZV_TRY(s.run());
    }
    return {};
}

// A compare-and-set on status with one "?" per allowed status. A bare "?" takes the number after
// the highest used so far, so for allowed {"queued","failed"} the text is "IN (?,?)" and those
// values bind to 5 and 6. The result is true only when a row changed, telling the caller whether
// its transition took place.
Result<bool> set_file_status_from(sqlite3* conn, const std::string& order_id, std::int64_t cart,
                                  const std::vector<std::string>& allowed, const std::string& new_status) {
    std::string marks;
    for (std::size_t i = 0; i < allowed.size(); ++i) marks += i ? ",?" : "?";
    // A file that came through shows no error of an earlier attempt.
    const bool finished = new_status == "downloaded" || new_status == "done";
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, fmt::format("UPDATE order_files SET status = ?1, updated_at = ?2{} "
                                                "WHERE order_id = ?3 AND cart = ?4 AND status IN ({})",
                                                finished ? ", error = NULL" : "", marks)));
    s.bind(1, new_status).bind(2, now_utc_str()).bind(3, order_id).bind(4, cart);
    for (std::size_t i = 0; i < allowed.size(); ++i) s.bind(static_cast<int>(5 + i), allowed[i]);
    ZV_TRY(s.run());
    return s.changes() > 0;
}

// Both counters are overwritten on every call, unlike set_file_paths, which keeps stored values
// through COALESCE.
Status update_file_progress(sqlite3* conn, const std::string& order_id, std::int64_t cart, std::int64_t bytes_done,
                            std::optional<std::int64_t> bytes_total) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "UPDATE order_files SET bytes_done = ?1, bytes_total = ?2, "
                                                       "updated_at = ?3 WHERE order_id = ?4 AND cart = ?5"));
    s.bind(1, bytes_done).bind(2, bytes_total).bind(3, now_utc_str()).bind(4, order_id).bind(5, cart);
    return s.run();
}

// Rows come back ordered by cart; an order with no rows gives an empty vector.
Result<std::vector<OrderFile>> list_order_files(sqlite3* conn, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, fmt::format("SELECT {} FROM order_files WHERE order_id = ?1 ORDER BY cart",
                                                kFileColumns)));
    s.bind(1, order_id);
    std::vector<OrderFile> files;
    for (;;) {
        ZV_TRY_ASSIGN(bool row, s.step());
        if (!row) break;
        ZV_TRY_ASSIGN(auto f, order_file_from_row(s));
        files.push_back(std::move(f));
    }
    return files;
}

// Sets acked whatever the row's status is.
Status ack_file(sqlite3* conn, const std::string& order_id, std::int64_t cart) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, "UPDATE order_files SET acked = 1, updated_at = ?1 WHERE order_id = ?2 AND cart = ?3"));
    s.bind(1, now_utc_str()).bind(2, order_id).bind(3, cart);
    return s.run();
}

// Canceled rows are never changed. count_attempt is formatted into the SQL as the literal 1 or 0,
// so attempts grows only for counted failures. error and next_retry_at are replaced by the given
// values.
Status fail_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, const std::string& new_status,
                 const std::optional<std::string>& error, const std::optional<std::string>& next_retry_at,
                 bool count_attempt) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, fmt::format("UPDATE order_files SET status = ?1, error = ?2, next_retry_at = ?3, "
                                                "attempts = attempts + {}, updated_at = ?4 "
                                                "WHERE order_id = ?5 AND cart = ?6 AND status <> 'canceled'",
                                                count_attempt ? 1 : 0)));
    s.bind(1, new_status).bind(2, error).bind(3, next_retry_at).bind(4, now_utc_str()).bind(5, order_id).bind(6, cart);
    return s.run();
}

// Through COALESCE an absent path keeps the stored one, so this can set paths but never clear
// them; clear_file_archive_path is the way to null zip_path.
Status set_file_paths(sqlite3* conn, const std::string& order_id, std::int64_t cart,
                      const std::optional<std::string>& zip_path, const std::optional<std::string>& extracted_path) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, "UPDATE order_files SET zip_path = COALESCE(?1, zip_path), "
                                    "extracted_path = COALESCE(?2, extracted_path), updated_at = ?3 "
                                    "WHERE order_id = ?4 AND cart = ?5"));
    s.bind(1, zip_path).bind(2, extracted_path).bind(3, now_utc_str()).bind(4, order_id).bind(5, cart);
    return s.run();
}

Status clear_file_archive_path(sqlite3* conn, const std::string& order_id, std::int64_t cart) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "UPDATE order_files SET zip_path = NULL, updated_at = ?1 "
                                                       "WHERE order_id = ?2 AND cart = ?3"));
    s.bind(1, now_utc_str()).bind(2, order_id).bind(3, cart);
    return s.run();
}

// Puts the row back to queued whatever its status, clearing error, retry time and bytes_done. With
// reset it also zeroes attempts and clears bytes_total.
Status requeue_file(sqlite3* conn, const std::string& order_id, std::int64_t cart, bool reset) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(
                              conn, fmt::format("UPDATE order_files SET status = 'queued', error = NULL, "
                                                "next_retry_at = NULL, bytes_done = 0{}, updated_at = ?1 "
                                                "WHERE order_id = ?2 AND cart = ?3",
                                                reset ? ", attempts = 0, bytes_total = NULL" : "")));
    s.bind(1, now_utc_str()).bind(2, order_id).bind(3, cart);
    return s.run();
}

// The three repairs select disjoint statuses, so their order does not change the outcome. Without
// auto_extract, downloaded archives stay as they are.
Status recover_interrupted_files(sqlite3* conn, bool auto_extract) {
    std::vector<const char*> repairs = {
        // Downloads the previous run was doing go back to the queue.
        "UPDATE order_files SET status = 'queued', updated_at = ?1 WHERE status = 'downloading'",
        // An interrupted extraction counts as failed; the user can retry it.
        "UPDATE order_files SET status = 'extract_failed', updated_at = ?1 WHERE status = 'extracting'",
    };
    if (auto_extract) {
        // Archives on disk that were never unpacked: the worker finds the
        // archive in place and only extracts it. Whether the acknowledgement
        // was recorded does not matter: a run ended while it was on its way
        // leaves the file "downloaded" with acked 0, and the worker sends it.
        repairs.push_back(
            "UPDATE order_files SET status = 'queued', updated_at = ?1 WHERE status = 'downloaded' "
            "AND extracted_path IS NULL AND zip_path IS NOT NULL");
    }
    // Each statement is prepared and stamped separately, and the first failure skips the remaining
    // repairs.
    for (const char* sql : repairs) {
        ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, sql));
        s.bind(1, now_utc_str());
        ZV_TRY(s.run());
    }
    return {};
}

// Runs on the calling thread under the database lock rather than as a blocking-pool job.
Status recover_after_restart(const Database& db, bool auto_extract) {
    return db.with_lock([auto_extract](sqlite3* conn) { return recover_interrupted_files(conn, auto_extract); });
}

}  // namespace zv
