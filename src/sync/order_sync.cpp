/*
 * Brings the account's orders from the order service into the local SQLite database, on a loop
 * thread. `start_sync_loop` runs `sync_once` on that thread. `sync_once` records the account epoch
 * and calls `sync_pass`, which does a full listing the first time and a delta from a stored
 * creation-time cursor after that. Each page is upserted, then the cursor moves, files of deleted
 * orders are canceled, old orders are purged along with their cards, and update and status events
 * go to the page. Every database step goes through `db_job`, so a pass stops writing once the
 * account changes.
 */
#include "sync/order_sync.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "api/client.h"
#include "api/envelope.h"
#include "db/orders_repo.h"
#include "db/sqlite.h"
#include "events.h"
#include "log.h"
#include "runtime/loop.h"
#include "summary/card_name.h"
#include "time_text.h"

namespace zv {

namespace {

constexpr const char* kLogTarget = "zv_downloader_lib::sync";
// Only feeds the next-pass time reported in status events; the loop's own period comes from
// `options.period`.
constexpr std::int64_t kNextPassSeconds = 120;

// The new-order count binds one parameter per id and per licence; ids go in
// slices so a large delta stays far below SQLite's parameter limit.
constexpr std::size_t kCountSlice = 500;

// `sync_once` recognises a changed account by comparing epochs, not by this text.
constexpr const char* kAccountChanged = "konto zmieniło się w trakcie synchronizacji";

// Runs a job of the pass unless the account changed since the pass began.
// The test runs inside the job, under the database lock, and a change moves
// the epoch before it touches anything; so no statement of a pass that
// overlaps a change lands after that change's wipe.
template <class F>
auto db_job(const SyncDeps& deps, std::uint64_t epoch, F job) {
    using R = decltype(job(static_cast<sqlite3*>(nullptr)));
    // The job runs on the database's blocking worker and the caller waits for it. `R` must accept
    // an `AppError`, because a moved epoch returns one instead of running the job.
    return deps.db
        .run_blocking([api = deps.api, epoch, job = std::move(job)](sqlite3* conn) mutable -> R {
            if (api->account_epoch() != epoch) return AppError::other(kAccountChanged);
            return job(conn);
        })
        .wait();
}

void emit_status(AppHandle& app, SyncStatusPayload payload) { emit_event(app, event::kSyncStatus, payload); }

// For example, n = 3 gives "?,?,?" and n = 0 gives an empty string.
std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += '?';
    }
    return out;
}

// Sums one COUNT per slice. For example, 1200 ids make slices of 500, 500 and 200, each binding
// its ids followed by every licence. The only caller passes a non-empty licence list.
Result<std::int64_t> count_new_in_licences(sqlite3* conn, const std::vector<std::string>& ids,
                                           const std::vector<std::string>& licences) {
    std::int64_t total = 0;
    for (std::size_t start = 0; start < ids.size(); start += kCountSlice) {
        const std::size_t n = std::min(kCountSlice, ids.size() - start);
        const std::string sql = fmt::format("SELECT COUNT(*) FROM orders WHERE id IN ({}) AND license_id IN ({})",
                                            placeholders(n), placeholders(licences.size()));
        ZV_TRY_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
        int pos = 1;
        for (std::size_t i = 0; i < n; ++i) stmt.bind(pos++, ids[start + i]);
        for (const auto& l : licences) stmt.bind(pos++, l);
        ZV_TRY_ASSIGN(bool row, stmt.step());
        if (row) {
            total += stmt.int64(0);
            ZV_TRY(stmt.row_status());
        }
    }
    return total;
}

// Uses `card_file_name`, so the names match those the card cache writes. Without an app-data
// folder nothing is removed.
void remove_card_files(AppHandle& app, const std::vector<std::string>& ids) {
    auto dir = app.app_data_dir();
    if (!dir.ok()) return;
    const auto summaries = dir.value() / "summaries";
    for (const auto& id : ids) {
        std::error_code ec;  // a missing or undeletable card is passed over
        std::filesystem::remove(summaries / card_file_name(id), ec);
    }
}

// `max_created` is the latest parseable creation time over all pages; both id lists accumulate
// page by page.
struct Listing {
    std::optional<std::int64_t> max_created;
    std::vector<std::string> new_ids;
    std::vector<std::string> changed_ids;
};

// Pages by offset until a page comes back shorter than `limit`, or the service answers with status
// false (`page` is empty). For example, with limit 100, pages of 100, 100 and 37 are read at
// offsets 0, 100 and 200. Going past `max_pages` is an error. Each page is upserted in its own
// `db_job`, so an account change stops the next write.
Status run_listing(const SyncDeps& deps, std::uint64_t epoch, std::stop_token stop, std::int64_t limit,
                   std::int64_t since, bool eligible, Listing& out) {
    std::int64_t offset = 0;
    for (std::int64_t pages = 0;; ++pages) {
        if (pages >= deps.options.max_pages)
            return AppError::api(fmt::format(
                "Nieprawidłowa odpowiedź orders/list: lista nie kończy się po {} stronach", deps.options.max_pages));
        ZV_TRY_ASSIGN(std::optional<OrdersPage> page, fetch_orders_page(*deps.api, offset, limit, since, stop));
        if (!page) return {};
        for (const auto& order : page->orders) {
            if (auto t = parse_utc_time_text(order.created_at))
                out.max_created = out.max_created ? std::max(*out.max_created, *t) : *t;
        }
        // The orders are moved into a shared vector that the job captures; the count is still read
        // from it afterwards.
        auto orders = std::make_shared<std::vector<ApiOrder>>(std::move(page->orders));
        ZV_TRY_ASSIGN(UpsertOutcome outcome, db_job(deps, epoch, [orders, eligible](sqlite3* conn) {
                          return upsert_orders(conn, *orders, eligible);
                      }));
        out.new_ids.insert(out.new_ids.end(), outcome.new_ids.begin(), outcome.new_ids.end());
        out.changed_ids.insert(out.changed_ids.end(), outcome.changed_ids.begin(), outcome.changed_ids.end());
        const auto received = static_cast<std::int64_t>(orders->size());
        offset += received;
        if (received < limit) return {};
    }
}

}  // namespace

// Accepts one optional sign followed by digits only, so "", "+" or " 5" give nothing. For example,
// "-9223372036854775808" has magnitude max+1 and returns the minimum, while "9223372036854775808"
// is rejected.
std::optional<std::int64_t> parse_optional_int64(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view s = *text;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read the magnitude as unsigned so that -9223372036854775808 fits.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // A magnitude beyond 64 bits sets `ec` to out-of-range and gives nothing.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Accepts "YYYY-M-D H:M:S" only: a four-digit year, one or two digits for the other fields, a
// single space, no zone. The result is seconds since 1970 read as UTC.
std::optional<std::int64_t> parse_utc_time_text(const std::string& text) {
    std::size_t i = 0;
    auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<std::int64_t> {
        std::size_t start = i;
        std::int64_t v = 0;
        // Stops after `max_digits`. For example, a month "123" reads "12", and `expect('-')` then
        // fails on the "3".
        while (i < text.size() && i - start < max_digits && text[i] >= '0' && text[i] <= '9')
            v = v * 10 + (text[i++] - '0');
        if (i - start < min_digits) return std::nullopt;
        return v;
    };
    auto expect = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    auto y = number(4, 4);
    if (!y || !expect('-')) return std::nullopt;
    auto mo = number(1, 2);
    if (!mo || !expect('-')) return std::nullopt;
    auto d = number(1, 2);
    if (!d || !expect(' ')) return std::nullopt;
    auto h = number(1, 2);
    if (!h || !expect(':')) return std::nullopt;
    auto mi = number(1, 2);
    if (!mi || !expect(':')) return std::nullopt;
    auto s = number(1, 2);
    if (!s || i != text.size()) return std::nullopt;
    // Fields are made of digits only, so none can be negative; only the lower bounds of month and
    // day need checking.
    if (*mo < 1 || *mo > 12 || *d < 1 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    const int month_days = kDays[*mo - 1] + ((*mo == 2 && leap) ? 1 : 0);
    if (*d > month_days) return std::nullopt;
    // Days from 1970-01-01 to the civil date (proleptic Gregorian).
    std::int64_t yy = *y - (*mo <= 2 ? 1 : 0);
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t mp = (*mo + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + *d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + *h * 3600 + *mi * 60 + *s;
}

// Only files still waiting (queued, throttled, failed_retryable) are canceled; files in any other
// status keep it.
Status cancel_deleted_order_files_db(sqlite3* conn, const std::string& now_text) {
    ZV_TRY_ASSIGN(auto stmt,
                  db::Statement::prepare(conn,
                                         "UPDATE order_files SET status = 'canceled', updated_at = ?1 "
                                         "WHERE status IN ('queued', 'throttled', 'failed_retryable') "
                                         "AND order_id IN (SELECT id FROM orders WHERE deleted_at IS NOT NULL)"));
    stmt.bind(1, now_text);
    return stmt.run();
}

Result<std::optional<OrdersPage>> fetch_orders_page(ApiClient& api, std::int64_t offset, std::int64_t limit,
                                                    std::int64_t since, std::stop_token stop) {
    // Any failure from `send_authed` is passed through unchanged.
    ZV_TRY_ASSIGN(Json answer, api.send_authed("GET", api_path::orders_list(offset, limit, since), std::nullopt, stop));
    // An answer whose envelope status is false becomes "no page". `run_listing` treats that as the
    // end of the listing, not as an error.
    if (envelope_status_false(answer)) return std::optional<OrdersPage>{};
    auto page = decode_orders_page(envelope_data(answer));
    if (!page.ok()) return AppError::api("Nieprawidłowa odpowiedź orders/list: " + page.error());
    return std::optional<OrdersPage>(std::move(page).value());
}

namespace {

// Any failing step returns at once, so "idle" is never sent for that pass; the loop then reports
// "error" unless the session ended or a stop was requested.
Status sync_pass(const SyncDeps& deps, std::uint64_t epoch, std::stop_token stop) {
    AppHandle& app = *deps.app;
    emit_status(app, SyncStatusPayload{"syncing", std::nullopt, std::nullopt, std::nullopt});

    ZV_TRY_ASSIGN(std::optional<std::string> done,
                  db_job(deps, epoch, [](sqlite3* conn) { return get_sync_state(conn, kInitialSyncDoneKey); }));
    // Any stored value under the initial-sync key, even an empty one, makes the pass a delta.
    const bool full = !done.has_value();

    Listing listing;
    if (full) {
        ZV_TRY(run_listing(deps, epoch, stop, deps.options.full_page_limit, 0, false, listing));
        // The flag is set only after the whole listing succeeds, so a failed first pass is
        // repeated as a full pass.
        ZV_TRY(db_job(deps, epoch, [](sqlite3* conn) { return set_sync_state(conn, kInitialSyncDoneKey, "1"); }));
    } else {
        ZV_TRY_ASSIGN(std::optional<std::string> cursor,
                      db_job(deps, epoch, [](sqlite3* conn) { return get_sync_state(conn, kLastDeltaTsKey); }));
        // A missing or unreadable cursor becomes 0, so the delta lists from the start.
        const std::int64_t since = parse_optional_int64(cursor).value_or(0);
        ZV_TRY(run_listing(deps, epoch, stop, deps.options.delta_page_limit, since, true, listing));
    }

    if (listing.max_created) {
        ZV_TRY_ASSIGN(std::optional<std::string> stored,
                      db_job(deps, epoch, [](sqlite3* conn) { return get_sync_state(conn, kLastDeltaTsKey); }));
        const std::int64_t current = parse_optional_int64(stored).value_or(0);
        // Two seconds of overlap; saturating, as a creation time near the
        // lower end of the range must not wrap around.
        const std::int64_t candidate = *listing.max_created < std::numeric_limits<std::int64_t>::min() + 2
                                           ? std::numeric_limits<std::int64_t>::min()
                                           : *listing.max_created - 2;
        // The cursor never moves back. For example, with max_created 1700000000 the candidate is
        // 1699999998; a stored 1699999999 stays.
        const std::string next = std::to_string(std::max(current, candidate));
        ZV_TRY(db_job(deps, epoch, [next](sqlite3* conn) { return set_sync_state(conn, kLastDeltaTsKey, next); }));
    }

    // Runs after the upserts, so orders marked deleted in this pass are included.
    ZV_TRY(db_job(deps, epoch, [](sqlite3* conn) { return cancel_deleted_order_files_db(conn, now_utc_str()); }));

    const std::int64_t days = deps.options.purge_after_days;
    ZV_TRY_ASSIGN(std::vector<std::string> purged,
                  db_job(deps, epoch, [days](sqlite3* conn) { return purge_old_orders(conn, days); }));
    if (!purged.empty()) {
        log::info(kLogTarget, "Prune: usunięto {} zamówień z lokalnej bazy", purged.size());
        // Cards are removed only after the rows are gone; a failed removal is not reported.
        remove_card_files(app, purged);
        // An order listed and purged in the same pass (too old, or deleted)
        // never reaches the page: it is neither new nor changed.
        const std::set<std::string> gone(purged.begin(), purged.end());
        std::erase_if(listing.new_ids, [&](const std::string& id) { return gone.contains(id); });
        std::erase_if(listing.changed_ids, [&](const std::string& id) { return gone.contains(id); });
    }

    // The same time is stored and sent in the "idle" status.
    const std::string sync_time = now_utc_str();
    ZV_TRY(db_job(deps, epoch, [sync_time](sqlite3* conn) { return set_sync_state(conn, kLastSyncAtKey, sync_time); }));

    if (!listing.new_ids.empty() || !listing.changed_ids.empty()) {
        std::uint64_t new_count = 0;
        // A full pass reports no new orders, only changed ones.
        if (!full) {
            const auto licences = settings_snapshot(deps.settings).selected_licenses;
            // With licences selected, only new ids in those licences are counted; with none
            // selected, every new id counts.
            if (!listing.new_ids.empty() && !licences.empty()) {
                auto ids = std::make_shared<std::vector<std::string>>(listing.new_ids);
                ZV_TRY_ASSIGN(std::int64_t n, db_job(deps, epoch, [ids, licences](sqlite3* conn) {
                                  return count_new_in_licences(conn, *ids, licences);
                              }));
                // A negative count becomes 0.
                new_count = static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
            } else {
                new_count = listing.new_ids.size();
            }
        }
        // Sending the event is outside `db_job`, so the epoch is checked again just before it.
        if (deps.api->account_epoch() != epoch) return AppError::other(kAccountChanged);
        emit_event(app, event::kOrdersUpdated, OrdersUpdatedPayload{new_count, listing.changed_ids});
    }

    emit_status(app, SyncStatusPayload{"idle", sync_time, unix_seconds_now() + kNextPassSeconds, std::nullopt});
    return {};
}

}  // namespace

// Returns success without a pass while the account is changing.
Status sync_once(const SyncDeps& deps, std::stop_token stop) {
    // A login or restore in progress wakes the sync when it is done.
    if (deps.api->account_changing()) return {};
    const std::uint64_t epoch = deps.api->account_epoch();
    Status st = sync_pass(deps, epoch, stop);
    // A failure that coincides with an account change is logged at info and turned into success; a
    // pass that succeeds is kept.
    if (!st.ok() && deps.api->account_epoch() != epoch) {
        log::info(kLogTarget, "sync: {} — wynik odrzucony", kAccountChanged);
        return {};
    }
    return st;
}

// Returns the `WakeSignal` that is shared with the `LoopThread`; `deps` lives inside the loop's
// callback.
std::shared_ptr<WakeSignal> start_sync_loop(const AppHandlePtr& app, std::shared_ptr<ApiClient> api, Database db,
                                            SettingsStore settings, SyncOptions options) {
    auto wake = std::make_shared<WakeSignal>();
    auto deps = std::make_shared<SyncDeps>(SyncDeps{app, std::move(api), std::move(db), std::move(settings), options});
    auto loop = std::make_shared<LoopThread>(wake, options.period, [deps](std::stop_token stop) {
        // Without a client or session the pass is skipped, and no status is sent.
        if (!deps->api || !deps->api->has_session()) return;  // no client, no session
        Status st = sync_once(*deps, stop);
        // A stop request during the pass ends it without an error status.
        if (st.ok() || stop.stop_requested()) return;
        // An ended session is reported by the client itself ("auth-expired").
        if (st.error().kind() == AppError::Kind::AuthExpired) return;
        const std::string text = st.error().message();
        log::warn(kLogTarget, "sync: {}", text);
        emit_status(*deps->app,
                    SyncStatusPayload{"error", std::nullopt, unix_seconds_now() + kNextPassSeconds, text});
    });
    // The shutdown hook owns the thread and joins it; the desktop program
    // never calls it and the loop lives as long as the process.
    app->on_shutdown([loop] { loop->stop(); });
    return wake;
}

}  // namespace zv
