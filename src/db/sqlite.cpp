/*
 * A thin layer over the SQLite C API that turns return codes into AppError results. Statement owns
 * one prepared statement and finalizes it on destruction or move-assignment. A failed bind is kept
 * and returned by step; a column type mismatch is kept and reported by row_status. The expected
 * order is prepare, bind, step, read columns, row_status, then reset before reuse.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace zv::db {

AppError sqlite_error(sqlite3* conn, int rc) {
    const char* msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    // sqlite3_errmsg describes the connection's latest failure; when it is
    // stale (for example a bind failure) the code's own text is the better one.
    if (conn && sqlite3_errcode(conn) != rc && sqlite3_extended_errcode(conn) != rc) msg = sqlite3_errstr(rc);
    return AppError::db(rc, msg ? msg : "unknown error");
}

Status exec(sqlite3* conn, std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(conn, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return AppError::db(rc, std::move(msg));
    }
    return {};
}

void rollback_if_open(sqlite3* conn) {
    // Autocommit is off only while a transaction is open, so ROLLBACK is sent only then; its
    // result is ignored.
    if (conn && !sqlite3_get_autocommit(conn)) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Statement> Statement::prepare(sqlite3* conn, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Any text after the first statement in sql is not prepared.
    int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        AppError e = sqlite_error(conn, rc);
        sqlite3_finalize(stmt);
        return e;
    }
    return Statement(conn, stmt);
}

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(o.stmt_), bind_error_(std::move(o.bind_error_)),
      column_error_(std::move(o.column_error_)) {
    // With the source's stmt_ null, its destructor's finalize does nothing.
    o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(stmt_);
        conn_ = o.conn_;
        stmt_ = o.stmt_;
        bind_error_ = std::move(o.bind_error_);
        column_error_ = std::move(o.column_error_);
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc) {
    // Only the first bind failure is kept, so later binds cannot hide the original cause.
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite_error(conn_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be a temporary such as
    // carts_column_text's result.
    note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Statement::step() {
    // A pending bind error is returned on every step until reset, and sqlite3_step is not called.
    if (bind_error_) return *bind_error_;
    column_error_.reset();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(conn_, rc);
}

Status Statement::run() {
    for (;;) {
        ZV_TRY_ASSIGN(bool row, step());
        if (!row) return {};
    }
}

void Statement::reset() {
    // clear_bindings sets every parameter back to NULL, so a reused statement never carries the
    // previous values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_.reset();
    column_error_.reset();
}

void Statement::note_column_error(int col, const char* expected) {
    if (column_error_) return;
    const char* name = sqlite3_column_name(stmt_, col);
    const char* got = "?";
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: got = "Integer"; break;
        case SQLITE_FLOAT: got = "Real"; break;
        case SQLITE_TEXT: got = "Text"; break;
        case SQLITE_BLOB: got = "Blob"; break;
        case SQLITE_NULL: got = "Null"; break;
    }
    column_error_ = AppError::db(SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                                              got, col, name ? name : "", expected));
}

std::int64_t Statement::int64(int col) {
    // No conversion: a text or real column read as an integer counts as a mismatch and yields 0.
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
        note_column_error(col, "Integer");
        return 0;
    }
    return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return int64(col);
}

std::string Statement::text(int col) {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
        note_column_error(col, "Text");
        return {};
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::opt_text(int col) {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
}

Status Statement::row_status() const {
    if (column_error_) return *column_error_;
    return {};
}

std::int64_t Statement::changes() const { return sqlite3_changes64(conn_); }

}  // namespace zv::db
