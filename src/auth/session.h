// The session as the service confirms it (auth/verify), and the comparison of
// the signed-in account's licences with those of the previous session on this
// database: when the two share no licence, another account has signed in and
// the local orders of the previous one are wiped before the sync runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/types.h"
#include "app_ctx.h"
#include "json.h"
#include "result.h"

struct sqlite3;

namespace zv {

class ApiClient;

// The data of the auth/verify answer; the answer of "login" and
// "restore_session".
struct SessionInfo {
    std::optional<std::int64_t> user_id;
    std::vector<std::int64_t> licenses;
    std::optional<std::string> expires;

    bool operator==(const SessionInfo&) const = default;
    // {"userId": number|null, "licenses": [numbers], "expires": text|null}
    Json to_json() const;
};

// Strict reading: "userId" (integer or null), "licenses" (required array of
// integers), "expires" (string or null); or an array of exactly three.
Decoded<SessionInfo> decode_session_info(const Json& value);

// The answer's "data" read as SessionInfo; the default (no user, no
// licences) when it does not read. Never fails: a verify answer without
// usable data is still a valid session.
SessionInfo session_info_from_verify(const Json& answer);

// POST auth/verify {} with session upkeep.
Result<SessionInfo> verify_session(ApiClient& client);

// The stored form of a licence list: each id in decimal, sorted as text in
// byte order (so 10 comes before 9), joined by ","; "" for none.
std::string licence_list_text(const std::vector<std::int64_t>& ids);

// The sync_state key holding the licence list of the last login or restore.
inline constexpr const char* kSessionLicensesKey = "session_licenses";

// Database jobs of the comparison (each one unit of work on the connection).
Result<std::optional<std::string>> read_session_licenses_db(sqlite3* conn);
// Empties order_files, local_meta, orders and sync_state in one transaction:
// either the previous account's data is gone entirely or nothing changed.
Status wipe_local_orders_db(sqlite3* conn);
Status write_session_licenses_db(sqlite3* conn, const std::string& list_text);

// Compares the new licences with the stored list; wipes the local orders and
// empties "selectedLicenses" when a stored list exists, the new list is not
// empty and they share no id; then stores the new list when it changed.
Status reconcile_licences(AppCtx& ctx, const std::vector<std::int64_t>& licence_ids);

}  // namespace zv
