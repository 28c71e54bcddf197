/*
 * Reads and writes orders, order_files and sync_state for the sync and download paths.
 * upsert_orders and purge_old_orders run through in_transaction, so a batch commits whole or rolls
 * back whole. Carts and archive names are stored as compact JSON text. carts_column_text and
 * raw_json_column_text write that text. read_carts_text and load_order_files read it back and fall
 * back instead of failing when it does not parse.
 */
#include "db/orders_repo.h"

#include <limits>

#include "db/files_repo.h"
#include "db/sqlite.h"
#include "json.h"
#include "time_text.h"

namespace zv {

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string compact(const Json& j) {
    // Service texts are valid UTF-8 once decoded; replace rather than throw
    // should anything else ever get here.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Runs `body` inside BEGIN DEFERRED .. COMMIT; any failure rolls the whole
// transaction back before the error is returned.
template <class F, class R = std::invoke_result_t<F&>>
R in_transaction(sqlite3* conn, F body) {
    // R is body's return type. It must offer ok() and be constructible from a Status's error,
    // because a failed BEGIN is returned as R.
    if (auto begun = db::exec(conn, "BEGIN DEFERRED"); !begun.ok()) return begun.error();
    R r = body();
    if (!r.ok()) {
        // body's own error is passed back unchanged once the open transaction is rolled back.
        db::rollback_if_open(conn);
        return r;
    }
    if (auto committed = db::exec(conn, "COMMIT"); !committed.ok()) {
        db::rollback_if_open(conn);
        return committed.error();
    }
    return r;
}

}  // namespace

std::string carts_column_text(const std::vector<std::int64_t>& carts) {
    // Example: {} gives "[0]", and {2, 5} gives "[2,5]".
    if (carts.empty()) return "[0]";
    Json arr = Json::array();
    for (auto c : carts) arr.push_back(c);
    return compact(arr);
}

std::string raw_json_column_text(const ApiOrder& o) {
    // Five members in byte order of their keys, no other member ever.
    Json j = Json::object();
    // The three single values are written as null when absent; the two lists always appear, even
    // when empty.
    j["file_name"] = opt_json(o.file_name);
    j["file_names"] = o.file_names;
    j["md5"] = opt_json(o.md5);
    j["url"] = opt_json(o.url);
    j["urls"] = o.urls;
    return compact(j);
}

Result<UpsertOutcome> upsert_orders(sqlite3* conn, const std::vector<ApiOrder>& orders, bool eligible) {
    return in_transaction(conn, [&]() -> Result<UpsertOutcome> {
        // One timestamp per batch, so every order written together shares last_seen_at.
        const std::string now = now_utc_str();
        ZV_TRY_ASSIGN(auto read, db::Statement::prepare(
                                     conn, "SELECT status, deleted_at, downloaded_at FROM orders WHERE id = ?1"));
        // ?14 fills both eligibility columns on insert. The DO UPDATE list leaves them out, so an
        // existing order keeps its flags.
        ZV_TRY_ASSIGN(auto write,
                      db::Statement::prepare(
                          conn,
                          "INSERT INTO orders (id, name, created_at, deleted_at, size, total_photos, status, "
                          "downloaded_at, license_id, license_name, carts, raw_json, last_seen_at, auto_eligible, "
                          "print_eligible) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?14) "
                          "ON CONFLICT(id) DO UPDATE SET name=?2, created_at=?3, deleted_at=?4, size=?5, "
                          "total_photos=?6, status=?7, downloaded_at=?8, license_id=?9, license_name=?10, "
                          "carts=?11, raw_json=?12, last_seen_at=?13"));
        UpsertOutcome out;
        for (const ApiOrder& o : orders) {
            // An order without carts gets a file row for cart 0, matching the "[0]" that
            // carts_column_text stores for it.
            const std::vector<std::int64_t> carts = o.carts.empty() ? std::vector<std::int64_t>{0} : o.carts;

            read.reset();
            read.bind(1, o.id);
            // The old row is read before the write so the outcome can compare against the stored
            // values.
            ZV_TRY_ASSIGN(bool existed, read.step());
            bool changed = false;
            if (existed) {
                std::string status = read.text(0);
                auto deleted_at = read.opt_text(1);
                auto downloaded_at = read.opt_text(2);
                ZV_TRY(read.row_status());
                // Only these three fields count. A new name or size alone leaves the id out of
                // both lists.
                changed = status != o.status || !same(deleted_at, o.deleted_at) || !same(downloaded_at, o.downloaded_at);
            }
            // Resetting releases the read statement before the write touches the same row.
            read.reset();

            write.reset();
            write.bind(1, o.id).bind(2, o.name).bind(3, o.created_at).bind(4, o.deleted_at).bind(5, o.size);
            write.bind(6, o.total_photos).bind(7, o.status).bind(8, o.downloaded_at).bind(9, o.license_id);
            write.bind(10, o.license_name).bind(11, carts_column_text(o.carts)).bind(12, raw_json_column_text(o));
            write.bind(13, now).bind(14, std::int64_t{eligible ? 1 : 0});
            ZV_TRY(write.run());

            ZV_TRY(insert_pending_files(conn, o.id, carts));

            // Ids that existed and did not change appear in neither list.
            if (!existed)
                out.new_ids.push_back(o.id);
            else if (changed)
                out.changed_ids.push_back(o.id);
        }
        return out;
    });
}

Result<std::map<std::string, std::string>> load_order_status_map(sqlite3* conn, const std::vector<std::string>& ids) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "SELECT status FROM orders WHERE id = ?1"));
    std::map<std::string, std::string> out;
    for (const auto& id : ids) {
        s.reset();
        s.bind(1, id);
        ZV_TRY_ASSIGN(bool row, s.step());
        if (!row) continue;
        std::string status = s.text(0);
        ZV_TRY(s.row_status());
        out[id] = std::move(status);
    }
    return out;
}

Result<std::vector<std::string>> purge_old_orders(sqlite3* conn, std::int64_t days) {
    // Days beyond any representable span just mean "nothing is that old".
    constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / 86400;
    if (days > kMaxDays) days = kMaxDays;
    if (days < -kMaxDays) days = -kMaxDays;
    const std::string created_cutoff = utc_time_text_seconds_ago(days * 86400);
    // Orders marked deleted go after one day, whatever days is.
    const std::string deleted_cutoff = utc_time_text_seconds_ago(86400);

    return in_transaction(conn, [&]() -> Result<std::vector<std::string>> {
        std::vector<std::string> ids;
        {
            ZV_TRY_ASSIGN(auto sel, db::Statement::prepare(
                                        conn, "SELECT id FROM orders WHERE created_at < ?1 "
                                              "OR (deleted_at IS NOT NULL AND deleted_at < ?2)"));
            sel.bind(1, created_cutoff).bind(2, deleted_cutoff);
            for (;;) {
                ZV_TRY_ASSIGN(bool row, sel.step());
                if (!row) break;
                std::string id = sel.text(0);
                ZV_TRY(sel.row_status());
                ids.push_back(std::move(id));
            }
        }
        // File rows and local facts go first, then the order row. Each statement runs once per
        // selected id inside the same transaction.
        for (const char* sql : {"DELETE FROM order_files WHERE order_id = ?1", "DELETE FROM local_meta WHERE order_id = ?1",
                                "DELETE FROM orders WHERE id = ?1"}) {
            ZV_TRY_ASSIGN(auto del, db::Statement::prepare(conn, sql));
            for (const auto& id : ids) {
                del.reset();
                del.bind(1, id);
                ZV_TRY(del.run());
            }
        }
        return ids;
    });
}

Result<std::optional<OrderArchiveInfo>> load_order_files(sqlite3* conn, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "SELECT name, carts, raw_json FROM orders WHERE id = ?1"));
    s.bind(1, order_id);
    ZV_TRY_ASSIGN(bool row, s.step());
    if (!row) return std::optional<OrderArchiveInfo>{};
    OrderArchiveInfo info;
    info.name = s.text(0);
    std::string carts_text = s.text(1);
    std::string raw_text = s.text(2);
    ZV_TRY(s.row_status());

    info.carts = read_carts_text(carts_text);
    // Parsing without exceptions gives a discarded value on bad text. That value is not an object,
    // so an unreadable raw_json yields no names rather than an error.
    Json raw = Json::parse(raw_text, nullptr, false);
    if (raw.is_object()) {
        if (auto it = raw.find("file_name"); it != raw.end() && it->is_string()) info.file_name = it->get<std::string>();
        if (auto it = raw.find("file_names"); it != raw.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string()) info.file_names.push_back(e.get<std::string>());
    }
    return std::optional<OrderArchiveInfo>(std::move(info));
}

std::vector<std::int64_t> read_carts_text(const std::string& text) {
    const std::vector<std::int64_t> whole_order{0};
    Json j = Json::parse(text, nullptr, false);
    // Example: "[1,2]" gives {1,2}; "[1.5]", "[1,\"x\"]" or unparseable text give {0}; "[]" gives
    // an empty list, not {0}.
    if (!j.is_array()) return whole_order;
    std::vector<std::int64_t> carts;
    for (const auto& e : j) {
        // Non-negative numbers parse as unsigned. One above the int64 maximum cannot be kept, so
        // the whole list falls back.
        if (e.is_number_unsigned()) {
            if (e.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return whole_order;
            carts.push_back(static_cast<std::int64_t>(e.get<std::uint64_t>()));
        } else if (e.is_number_integer()) {
            carts.push_back(e.get<std::int64_t>());
        } else {
            return whole_order;
        }
    }
    return carts;
}

Result<std::optional<std::string>> get_sync_state(sqlite3* conn, const std::string& key) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "SELECT value FROM sync_state WHERE key = ?1"));
    s.bind(1, key);
    ZV_TRY_ASSIGN(bool row, s.step());
    if (!row) return std::optional<std::string>{};
    std::string value = s.text(0);
    ZV_TRY(s.row_status());
    return std::optional<std::string>(std::move(value));
}

Status set_sync_state(sqlite3* conn, const std::string& key, const std::string& value) {
    ZV_TRY_ASSIGN(auto s, db::Statement::prepare(conn, "INSERT INTO sync_state(key, value) VALUES(?1, ?2) "
                                                       "ON CONFLICT(key) DO UPDATE SET value = ?2"));
    s.bind(1, key).bind(2, value);
    return s.run();
}

// No WHERE clause, so deleted orders are cleared too.
Status reset_auto_eligible(sqlite3* conn) { return db::exec(conn, "UPDATE orders SET auto_eligible = 0"); }

Status reset_print_eligible(sqlite3* conn) { return db::exec(conn, "UPDATE orders SET print_eligible = 0"); }

Job<std::optional<OrderArchiveInfo>> load_order_files_db(Database db, std::string order_id) {
    // The id moves into the lambda, so the job owns its own copy.
    return db.run_blocking(
        [order_id = std::move(order_id)](sqlite3* conn) { return load_order_files(conn, order_id); });
}

}  // namespace zv
