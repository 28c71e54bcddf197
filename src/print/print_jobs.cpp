/*
 * Holds the database work behind card printing, split into plain functions on a sqlite3 connection
 * and _db wrappers that run them through Database::run_blocking. auto_print_candidates builds its
 * query from fixed text plus one placeholder per licence, while classify_print_requests reuses one
 * prepared statement for every id. The age cutoff comes from order_cutoff_utc_str and the print
 * time from now_utc_str.
 */
#include "print/print_jobs.h"

#include "config.h"
#include "db/sqlite.h"

namespace zv {

namespace {

// Statement texts as the store knows them (the continuation lines are
// indented as they always were, so the texts stay byte-for-byte the same).
constexpr const char* kCandidatesHead =
    "SELECT o.id FROM orders o\n"
    "                         LEFT JOIN local_meta m ON m.order_id = o.id\n"
    "                         WHERE o.print_eligible = 1\n"
    "                           AND o.deleted_at IS NULL\n"
    "                           AND o.status != 'canceled'\n"
    "                           AND o.created_at >= ?";
// The tail is appended after the optional licence filter, which keeps the placeholder order: the
// cutoff comes first, then the licences.
constexpr const char* kCandidatesTail = "\n                           AND m.card_printed_at IS NULL";

constexpr const char* kIsPrinted = "SELECT 1 FROM local_meta WHERE order_id = ?1 AND card_printed_at IS NOT NULL";
constexpr const char* kClearPdfPath = "UPDATE local_meta SET card_pdf_path = NULL WHERE order_id = ?1";
constexpr const char* kMarkPrinted =
    "INSERT INTO local_meta(order_id, card_printed_at) VALUES(?1, ?2)\n"
    "                             ON CONFLICT(order_id) DO UPDATE SET card_printed_at = ?2";
constexpr const char* kPrintCheck =
    "SELECT o.deleted_at, m.card_printed_at, o.created_at\n"
    "                             FROM orders o LEFT JOIN local_meta m ON m.order_id = o.id\n"
    "                             WHERE o.id = ?1";

}  // namespace

Json PrintCardsResult::to_json() const {
    Json j = Json::object();
    j["queued"] = queued;
    j["skippedPrinted"] = skipped_printed;
    j["skippedUnavailable"] = skipped_unavailable;
    return j;
}

Result<std::vector<std::string>> auto_print_candidates(sqlite3* conn, const std::vector<std::string>& licenses) {
    std::string sql = kCandidatesHead;
    if (!licenses.empty()) {
        sql += " AND o.license_id IN (";
        // Adds one "?" per licence, separated by commas: three licences give "IN (?,?,?)", bound
        // as parameters 2, 3 and 4 after the cutoff in 1. An empty list adds no filter at all,
        // rather than an empty IN.
        for (std::size_t i = 0; i < licenses.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
    }
    sql += kCandidatesTail;
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, sql));
    st.bind(1, order_cutoff_utc_str());
    for (std::size_t i = 0; i < licenses.size(); ++i) st.bind(static_cast<int>(i) + 2, licenses[i]);
    std::vector<std::string> ids;
    while (true) {
        ZV_TRY_ASSIGN(bool row, st.step());
        if (!row) break;
        ids.push_back(st.text(0));
        // row_status is checked for each row, so a read error ends the job with that error instead
        // of a partial list.
        ZV_TRY(st.row_status());
    }
    return ids;
}

Job<std::vector<std::string>> auto_print_candidates_db(Database db, std::vector<std::string> licenses) {
    return db.run_blocking(
        [licenses = std::move(licenses)](sqlite3* conn) { return auto_print_candidates(conn, licenses); });
}

// A failed prepare, a failed step and a missing row all give false.
bool is_card_printed(sqlite3* conn, const std::string& order_id) {
    auto st = db::Statement::prepare(conn, kIsPrinted);
    if (!st.ok()) return false;
    st->bind(1, order_id);
    auto row = st->step();
    return row.ok() && row.value();
}

Job<bool> is_card_printed_db(Database db, std::string order_id) {
    return db.run_blocking(
        [order_id = std::move(order_id)](sqlite3* conn) -> Result<bool> { return is_card_printed(conn, order_id); });
}

Status clear_card_pdf_path(sqlite3* conn, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, kClearPdfPath));
    st.bind(1, order_id);
    return st.run();
}

Job<void> clear_card_pdf_path_db(Database db, std::string order_id) {
    return db.run_blocking(
        [order_id = std::move(order_id)](sqlite3* conn) { return clear_card_pdf_path(conn, order_id); });
}

Status mark_card_printed(sqlite3* conn, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, kMarkPrinted));
    st.bind(1, order_id).bind(2, now_utc_str());
    // The upsert creates the local_meta row when the order has none, and otherwise overwrites the
    // time, so printing again records the newer time.
    return st.run();
}

Job<void> mark_card_printed_db(Database db, std::string order_id) {
    return db.run_blocking(
        [order_id = std::move(order_id)](sqlite3* conn) { return mark_card_printed(conn, order_id); });
}

PrintCardsResult classify_print_requests(sqlite3* conn, std::vector<std::string> ids, bool force) {
    PrintCardsResult out;
    const std::string cutoff = order_cutoff_utc_str();
    // One statement for the whole request, reset for each id.
    auto prepared = db::Statement::prepare(conn, kPrintCheck);
    for (std::string& id : ids) {
        if (!prepared.ok()) {
            out.skipped_unavailable.push_back(std::move(id));
            continue;
        }
        db::Statement& st = prepared.value();
        // reset clears the previous id's step so the same statement can run again, and the new
        // bind replaces ?1.
        st.reset();
        st.bind(1, id);
        auto row = st.step();
        if (!row.ok() || !row.value()) {
            out.skipped_unavailable.push_back(std::move(id));
            continue;
        }
        const std::optional<std::string> deleted_at = st.opt_text(0);
        const std::optional<std::string> printed_at = st.opt_text(1);
        const std::string created_at = st.text(2);
        // created_at is compared with the cutoff as text, so both must use the same time format
        // for the comparison to hold. Deleted or too-old orders are unavailable even with force,
        // which overrides only the printed check.
        if (!st.row_status().ok() || deleted_at || created_at < cutoff) {
            out.skipped_unavailable.push_back(std::move(id));
        } else if (printed_at && !force) {
            out.skipped_printed.push_back(std::move(id));
        } else {
            out.queued.push_back(std::move(id));
        }
    }
    return out;
}

Job<PrintCardsResult> classify_print_requests_db(Database db, std::vector<std::string> ids, bool force) {
    // mutable lets the lambda move its captured ids into the call instead of copying them.
    return db.run_blocking([ids = std::move(ids), force](sqlite3* conn) mutable -> Result<PrintCardsResult> {
        return classify_print_requests(conn, std::move(ids), force);
    });
}

}  // namespace zv
