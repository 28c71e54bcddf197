#include "db/migrations.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "log.h"

namespace zv {

namespace {

constexpr const char* kTarget = "zv_downloader_lib::db::migrations";

// A version paired with the SQL that produces it. Entries must stay in ascending version order:
// after step 3 runs, a later step 2 would be skipped as already done.
struct MigrationStep {
    int version;
    const char* sql;
};

// Never edit a step that has shipped: databases in the field carry its result.
constexpr MigrationStep kSteps[] = {
    {1, R"SQL(
CREATE TABLE orders (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    deleted_at TEXT,
    size INTEGER NOT NULL DEFAULT 0,
    total_photos INTEGER,
    status TEXT NOT NULL,
    downloaded_at TEXT,
    license_id TEXT,
    license_name TEXT,
    carts TEXT NOT NULL DEFAULT '[0]',
    raw_json TEXT NOT NULL,
    last_seen_at TEXT NOT NULL
);
CREATE INDEX idx_orders_created ON orders(created_at DESC);
CREATE INDEX idx_orders_status ON orders(status);
CREATE TABLE order_files (
    order_id TEXT NOT NULL,
    cart INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    zip_path TEXT,
    extracted_path TEXT,
    bytes_total INTEGER,
    bytes_done INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    next_retry_at TEXT,
    acked INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (order_id, cart)
);
CREATE INDEX idx_files_status ON order_files(status);
CREATE TABLE sync_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE local_meta (
    order_id TEXT PRIMARY KEY,
    card_pdf_path TEXT,
    card_printed_at TEXT
);
)SQL"},
    {2, "ALTER TABLE orders ADD COLUMN auto_eligible INTEGER NOT NULL DEFAULT 0;"},
    {3, "ALTER TABLE orders ADD COLUMN print_eligible INTEGER NOT NULL DEFAULT 0;"},
};

}  // namespace

Result<int> read_user_version(sqlite3* conn) {
    ZV_TRY_ASSIGN(auto stmt, db::Statement::prepare(conn, "PRAGMA user_version"));
    ZV_TRY_ASSIGN(bool row, stmt.step());
    // No row reads as version 0, so every step runs.
    if (!row) return 0;
    std::int64_t v = stmt.int64(0);
    ZV_TRY(stmt.row_status());
    return static_cast<int>(v);
}

Status run_migrations(sqlite3* conn) {
    ZV_TRY_ASSIGN(int version, read_user_version(conn));
    for (const auto& step : kSteps) {
        // Example: a database at version 1 skips step 1 and runs steps 2 and 3; one at version 5
        // skips all three and is left alone.
        if (version >= step.version) continue;
        Status done = db::exec(conn, fmt::format("BEGIN; {}; PRAGMA user_version = {}; COMMIT;", step.sql, step.version));
        if (!done.ok()) {
            // sqlite3_exec stops at the failing statement, which would leave
            // the step's transaction open on the one shared connection.
            db::rollback_if_open(conn);
            return done.error();
        }
        log::info(kTarget, "Migracja bazy do wersji {}", step.version);
        version = step.version;
    }
    return {};
}

}  // namespace zv
