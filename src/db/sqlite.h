// A thin RAII layer over SQLite's C interface: one prepared statement, bound
// by position, stepped, its columns read with their types checked. Every
// failure becomes AppError::db with SQLite's own code and message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zv::db {

// The connection's current error as an AppError (code and sqlite3_errmsg).
AppError sqlite_error(sqlite3* conn, int rc);

// Runs one or more statements without parameters or rows (BEGIN, pragmas...).
Status exec(sqlite3* conn, std::string_view sql);

// Ends an open transaction, if any; used on every failure path of a job that
// began one, so the connection is never handed on inside a transaction.
void rollback_if_open(sqlite3* conn);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* conn, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding by 1-based position. A failed bind is remembered and reported
    // by the next step(), so callers bind a whole row and check once.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_null(int index);

    // One step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring any rows (writes).
    Status run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // Column readers for the current row, 0-based. A value of an unexpected
    // type (or NULL where a value is required) is remembered as an error and
    // a neutral value is returned; check row_status() after reading a row.
    std::int64_t int64(int col);
    std::optional<std::int64_t> opt_int64(int col);
    std::string text(int col);
    std::optional<std::string> opt_text(int col);
    Status row_status() const;

    // Rows changed by the last completed write on this connection.
    std::int64_t changes() const;

private:
    Statement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
    void note_bind(int rc);
    void note_column_error(int col, const char* expected);

    sqlite3* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<AppError> bind_error_;
    std::optional<AppError> column_error_;
};

}  // namespace zv::db
