// The order sync: one long-lived loop that keeps the local orders table in
// step with the user's orders on the service. While a session is held it runs
// a pass at once, then 120 s after each pass ends or as soon as its wake-up
// is raised ("sync_now", a login, a status change). The first pass of a
// database lists every order (full listing, not eligible for automatic work);
// later passes list only orders since a stored cursor (delta listing).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "api/types.h"
#include "app_handle.h"
#include "config.h"
#include "db/database.h"
#include "result.h"
#include "runtime/wake_signal.h"

struct sqlite3;

namespace zv {

class ApiClient;

struct SyncOptions {
    std::chrono::milliseconds period{120000};
    std::int64_t full_page_limit = 50;
    std::int64_t delta_page_limit = 100;
    // A listing never asks for more pages than this: a service that keeps
    // answering full pages (or ignores the offset) cannot hold a pass for
    // ever. Reaching it fails the pass, so the cursor and the initial-sync
    // mark are not moved on an incomplete listing.
    std::int64_t max_pages = 4000;
    std::int64_t purge_after_days = 30;
};

struct SyncDeps {
    AppHandlePtr app;
    std::shared_ptr<ApiClient> api;
    Database db;
    SettingsStore settings;
    SyncOptions options;
};

// sync_state keys of the sync.
inline constexpr const char* kInitialSyncDoneKey = "initial_sync_done";
inline constexpr const char* kLastDeltaTsKey = "last_delta_ts";
inline constexpr const char* kLastSyncAtKey = "last_sync_at";

// Starts the loop on its own thread and returns its wake-up signal (AppCtx.sync).
// The loop's stop is registered with app->on_shutdown.
std::shared_ptr<WakeSignal> start_sync_loop(const AppHandlePtr& app, std::shared_ptr<ApiClient> api, Database db,
                                            SettingsStore settings, SyncOptions options = {});

// One pass. AuthExpired when the session ended on the way. A pass that
// overlaps an account change (a login or restore, which may wipe the local
// orders) writes nothing after the change began, sends no result and
// succeeds; while a change runs no pass starts.
Status sync_once(const SyncDeps& deps, std::stop_token stop = {});

// GET orders/list/{offset}/{limit}/{since}: the page, nothing when the
// service answered "status" false, or the error.
Result<std::optional<OrdersPage>> fetch_orders_page(ApiClient& api, std::int64_t offset, std::int64_t limit,
                                                    std::int64_t since, std::stop_token stop = {});

// A signed 64-bit decimal (one optional "+" or "-", then digits only).
std::optional<std::int64_t> parse_optional_int64(const std::optional<std::string>& text);

// "%Y-%m-%d %H:%M:%S" read as UTC, as Unix seconds; nothing when it does not read.
std::optional<std::int64_t> parse_utc_time_text(const std::string& text);

// Marks queued, throttled and retryable-failed files of orders that the
// service deleted as canceled. A file being downloaded runs on.
Status cancel_deleted_order_files_db(sqlite3* conn, const std::string& now_text);

}  // namespace zv
