/*
 * Reads the auth/verify answer into SessionInfo and keeps the database's stored licence list in
 * step with the signed-in account. verify_session sends the request and passes the answer to
 * session_info_from_verify, which falls back to an empty session when decode_session_info rejects
 * the data. reconcile_licences reads the stored list. When the old and new lists share no id, it
 * wipes the local orders and the licence selection. It then writes the new list in its sorted text
 * form. Each database step runs as its own job on ctx.db and is waited for.
 */
#include "auth/session.h"

#include <algorithm>

#include "api/client.h"
#include "api/envelope.h"
#include "config.h"
#include "db/orders_repo.h"
#include "db/sqlite.h"
#include "log.h"

namespace zv {

namespace {
constexpr const char* kLogTarget = "zv_downloader_lib::commands::auth";
}

Json SessionInfo::to_json() const {
    Json j = Json::object();
    j["userId"] = user_id ? Json(*user_id) : Json(nullptr);
    Json list = Json::array();
    for (auto id : licenses) list.push_back(id);
    j["licenses"] = std::move(list);
    j["expires"] = expires ? Json(*expires) : Json(nullptr);
    return j;
}

Decoded<SessionInfo> decode_session_info(const Json& value) {
    using namespace json_decode;
    using Fail = Decoded<SessionInfo>;
    SessionInfo info;
    // Each reader returns an error text or nothing, and it writes into info as it goes. A failed
    // decode throws info away, so a half-filled record never leaves the function.
    auto read_user = [&](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        std::string e;
        auto n = read_i64(v, e);
        if (!n) return e;
        info.user_id = *n;
        return std::nullopt;
    };
    auto read_licences = [&](const Json& v) -> std::optional<std::string> {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        for (const auto& el : v) {
            std::string e;
            auto n = read_i64(el, e);
            if (!n) return e;
            info.licenses.push_back(*n);
        }
        return std::nullopt;
    };
    auto read_expires = [&](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        std::string e;
        auto s = read_string(v, e);
        if (!s) return e;
        info.expires = std::move(*s);
        return std::nullopt;
    };
    // Members are visited in the byte order of their keys: "expires", then "licenses", then
    // "userId". With "expires": 5 and "userId": "x" together, the error names the expires value.
    // Other keys are skipped.
    if (value.is_object()) {
        bool saw_licences = false;
        for (const auto& [key, member] : sorted_members(value)) {
            std::optional<std::string> err;
            if (key == "userId") err = read_user(*member);
            else if (key == "licenses") { err = read_licences(*member); saw_licences = true; }
            else if (key == "expires") err = read_expires(*member);
            if (err) return Fail::failure(*err);
        }
        // This is checked only after every member has read without error, so a bad member is
        // reported before a missing "licenses".
        if (!saw_licences) return Fail::failure(missing_field("licenses"));
        return info;
    }
    if (value.is_array()) {
        // Example: [1, [2]] fails as length 2 against "struct SessionInfo with 3 elements". Four
        // elements fail against "fewer elements in array".
        if (value.size() != 3) {
            return Fail::failure(value.size() > 3
                                     ? invalid_length(value.size(), "fewer elements in array")
                                     : invalid_length(value.size(), "struct SessionInfo with 3 elements"));
        }
        if (auto err = read_user(value[0])) return Fail::failure(*err);
        if (auto err = read_licences(value[1])) return Fail::failure(*err);
        if (auto err = read_expires(value[2])) return Fail::failure(*err);
        return info;
    }
    return Fail::failure(invalid_type(value, "struct SessionInfo"));
}

SessionInfo session_info_from_verify(const Json& answer) {
    auto d = decode_session_info(envelope_data(answer));
    if (!d.ok()) return SessionInfo{};
    return std::move(d).value();
}

Result<SessionInfo> verify_session(ApiClient& client) {
    ZV_TRY_ASSIGN(Json answer, client.send_authed("POST", api_path::kVerify, Json::object()));
    return session_info_from_verify(answer);
}

std::string licence_list_text(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (auto id : ids) texts.push_back(std::to_string(id));
    // Duplicates are kept, so {5, 5} gives "5,5".
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += texts[i];
    }
    return out;
}

Result<std::optional<std::string>> read_session_licenses_db(sqlite3* conn) {
    return get_sync_state(conn, kSessionLicensesKey);
}

Status wipe_local_orders_db(sqlite3* conn) {
    // BEGIN IMMEDIATE takes the write lock at the start, so no other writer can start between the
    // deletes.
    ZV_TRY(db::exec(conn, "BEGIN IMMEDIATE"));
    for (const char* sql : {"DELETE FROM order_files", "DELETE FROM local_meta", "DELETE FROM orders",
                            "DELETE FROM sync_state"}) {
        auto st = db::exec(conn, sql);
        // A failing statement rolls back the deletes already done, so the four tables change
        // together or not at all.
        if (!st.ok()) {
            db::rollback_if_open(conn);
            return st.error();
        }
    }
    auto committed = db::exec(conn, "COMMIT");
    // A failed COMMIT is rolled back in the same way before its error is returned.
    if (!committed.ok()) {
        db::rollback_if_open(conn);
        return committed.error();
    }
    return {};
}

Status write_session_licenses_db(sqlite3* conn, const std::string& list_text) {
    return set_sync_state(conn, kSessionLicensesKey, list_text);
}

Status reconcile_licences(AppCtx& ctx, const std::vector<std::int64_t>& licence_ids) {
    const std::string new_text = licence_list_text(licence_ids);
    ZV_TRY_ASSIGN(std::optional<std::string> stored,
                  ctx.db.run_blocking([](sqlite3* conn) { return read_session_licenses_db(conn); }).wait());

    // The comparison runs only when a list is stored and the new list is not empty. An empty new
    // list never wipes and is stored as "".
    if (stored && !licence_ids.empty()) {
        // The stored text is split on commas, so "10,3" gives "10" and "3". A stored "" gives one
        // empty piece that matches no id, so a previous session with no licences counts as sharing
        // nothing.
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (true) {
            auto comma = stored->find(',', start);
            pieces.push_back(stored->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        bool shared = false;
        for (auto id : licence_ids) {
            // Ids are compared as decimal text, which is the form licence_list_text stores.
            if (std::find(pieces.begin(), pieces.end(), std::to_string(id)) != pieces.end()) {
                shared = true;
                break;
            }
        }
        if (!shared) {
            log::info(kLogTarget, "Rozłączne zestawy licencji — inne konto, czyszczę lokalną bazę zamówień");
            // The wipe comes before the settings patch. If the patch fails, the error returns with
            // the orders already wiped and the new list not stored.
            ZV_TRY(ctx.db.run_blocking([](sqlite3* conn) { return wipe_local_orders_db(conn); }).wait());
            Json patch = Json::object();
            patch["selectedLicenses"] = Json::array();
            ZV_TRY(apply_settings_patch(ctx.settings, patch));
            // The wipe emptied sync_state, so the stored list is gone too.
            stored.reset();
        }
    }

    // Because the text is sorted, the same ids in another order give the same text and no write.
    // After a wipe stored is empty, so the new list is always written.
    if (!stored || *stored != new_text) {
        ZV_TRY(ctx.db.run_blocking([new_text](sqlite3* conn) { return write_session_licenses_db(conn, new_text); })
                   .wait());
    }
    return {};
}

}  // namespace zv
