// Small helpers for tests that look into a real SQLite file directly.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"

namespace zv::testing {

// A second, plain connection to a database file, for setting up old schema
// versions and reading what the program wrote.
class RawDb {
public:
    // Opening failure throws, since the helpers are used where a test should stop at once.
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
        // Waits up to 5000 ms when the program's connection holds a lock, instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
    }
    // Copying is deleted so the handle is closed exactly once.
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        // sqlite3_exec runs every statement in sql; the error text it allocates is freed before
        // throwing.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql);
        }
    }

    // First column of every row as text ("NULL" for null).
    std::vector<std::string> column(const std::string& sql) { return query(db_, sql); }

    // Throws instead of returning a placeholder when the query gives no row.
    std::string scalar(const std::string& sql) {
        auto rows = column(sql);
        if (rows.empty()) throw std::runtime_error("no row: " + sql);
        return rows.front();
    }

    // Only the first statement in sql is prepared; -1 lets SQLite read up to the terminating NUL.
    static std::vector<std::string> query(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
        std::vector<std::string> out;
        // Stepping stops at the first result that is not a row, whether done or an error.
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // NULL cells become the text "NULL"; other values are read as text.
            out.push_back(sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t));
        }
        sqlite3_finalize(st);
        return out;
    }

    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Runs SQL on the program's own connection (under its lock).
inline std::vector<std::string> query(const Database& db, const std::string& sql) {
    // Runs under Database::with_lock so it does not interleave with the program's own use of the
    // connection.
    return db.with_lock([&](sqlite3* conn) -> Result<std::vector<std::string>> { return RawDb::query(conn, sql); })
        .value();
}

inline void exec(const Database& db, const std::string& sql) {
    Status st = db.with_lock([&](sqlite3* conn) -> Status {
        char* err = nullptr;
        if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            // Errors are returned as AppError::db with code 1 and SQLite's message.
            return AppError::db(1, msg);
        }
        return {};
    });
    // Throws with the failing SQL appended, like RawDb::exec.
    if (!st.ok()) throw std::runtime_error(st.error().message() + " in: " + sql);
}

// The first schema version, as the first release created it.
inline const char* kSchemaV1 = R"SQL(
CREATE TABLE orders (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, deleted_at TEXT,
  size INTEGER NOT NULL DEFAULT 0, total_photos INTEGER, status TEXT NOT NULL, downloaded_at TEXT, license_id TEXT,
  license_name TEXT, carts TEXT NOT NULL DEFAULT '[0]', raw_json TEXT NOT NULL, last_seen_at TEXT NOT NULL);
CREATE INDEX idx_orders_created ON orders(created_at DESC);
CREATE INDEX idx_orders_status ON orders(status);
CREATE TABLE order_files (order_id TEXT NOT NULL, cart INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'pending',
  zip_path TEXT, extracted_path TEXT, bytes_total INTEGER, bytes_done INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0, next_retry_at TEXT, acked INTEGER NOT NULL DEFAULT 0, error TEXT,
  updated_at TEXT NOT NULL, PRIMARY KEY (order_id, cart));
CREATE INDEX idx_files_status ON order_files(status);
CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE local_meta (order_id TEXT PRIMARY KEY, card_pdf_path TEXT, card_printed_at TEXT);
PRAGMA user_version = 1;
)SQL";

}  // namespace zv::testing
