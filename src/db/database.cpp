#include "db/database.h"

#include <sqlite3.h>

#include <system_error>

#include "db/migrations.h"
#include "db/sqlite.h"
#include "time_text.h"

namespace zv {

DatabaseInner::~DatabaseInner() {
    if (conn) sqlite3_close_v2(conn);
}

Result<Database> open_database(const std::filesystem::path& path) {
    // A "file:" URI names its file itself; its text is no folder to create.
    // (The native text is wide on Windows; its UTF-8 form compares on both.)
    const std::u8string text = path.u8string();
    const bool is_uri = text.starts_with(u8"file:");
    if (!is_uri && path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return AppError::io(ec.message());
    }

    // No SQLite-internal mutex: the Database mutex already serialises every use
    // of the one connection.
    sqlite3* raw = nullptr;
    // SQLite takes UTF-8 names; the narrow form would be the ANSI code page
    // on Windows and lose every character outside it.
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(text.c_str()), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    auto inner = std::make_shared<DatabaseInner>();
    inner->conn = raw;  // closed by the inner's destructor on every path below
    if (rc != SQLITE_OK) return db::sqlite_error(raw, rc);

    sqlite3_busy_timeout(raw, 5000);
    ZV_TRY(db::exec(raw, "PRAGMA journal_mode = WAL"));
    ZV_TRY(db::exec(raw, "PRAGMA foreign_keys = ON"));
    ZV_TRY(run_migrations(raw));
    return Database(std::move(inner));
}

std::string now_utc_str() { return utc_time_text(unix_seconds_now()); }

}  // namespace zv
