/*
 * Registers the page's download commands and implements their bodies on the shared application
 * state. Commands that change the queue run one database job through run_blocking, wait for it,
 * and only on success wake the queue scheduler and emit a fresh queue snapshot. Folder commands
 * pick a path from settings or from stored file records and pass it to the platform opener or
 * reveal. Queue-control commands act on the download queue directly and throw when it was never
 * started. Every command here is registered as Runs::Task.
 */
#include "commands/downloads.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "command_table.h"
#include "config.h"
#include "db/database.h"
#include "download/extract.h"
#include "download/file_status_db.h"
#include "download/queue.h"
#include "platform/opener.h"
#include "platform/reveal.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A missing context is a programming error, not a user-facing AppError; throwing still gets the
// call answered, because dispatch answers a body that throws.
AppCtx& context(CommandCall& call) {
    if (!call.ctx) throw std::logic_error("no application state registered");
    return *call.ctx;
}

// Used by the queue-control commands, which throw without a queue, whereas after_queue_change
// quietly skips a missing one.
DownloadQueue& queue_of(AppCtx& ctx) {
    if (!ctx.queue) throw std::logic_error("download queue not started");
    return *ctx.queue;
}

// Wakes the scheduler after a change of the queue in the database, then
// sends the page a fresh snapshot.
void after_queue_change(AppCtx& ctx) {
    // A database change made while no queue is running still succeeds; only the wake-up and the
    // snapshot are skipped.
    if (!ctx.queue) return;
    ctx.queue->wake->notify();
    emit_queue_updated(*ctx.queue);
}

}  // namespace

Result<EnqueueResult> enqueue_downloads(AppCtx& ctx, const std::vector<std::string>& order_ids, bool force) {
    // The ids and flag are captured by copy, so the job does not depend on the caller's vector;
    // both timestamps are taken inside the job, when it runs.
    ZV_TRY_ASSIGN(auto result, ctx.db.run_blocking([order_ids, force](sqlite3* c) {
                                      return enqueue_orders(c, order_ids, force, now_utc_str(), order_cutoff_utc_str());
                                  }).wait());
    // Reached only when the job succeeded, so a failed insert neither wakes the scheduler nor
    // emits a snapshot.
    after_queue_change(ctx);
    return result;
}

Result<std::int64_t> enqueue_backlog_cmd(AppCtx& ctx) {
    // The backlog covers only the licences selected in settings at call time; the copy keeps later
    // settings changes out of the running job.
    const auto licences = settings_snapshot(ctx.settings).selected_licenses;
    ZV_TRY_ASSIGN(auto n, ctx.db.run_blocking([licences](sqlite3* c) {
                              return enqueue_backlog(c, licences, now_utc_str(), order_cutoff_utc_str());
                          }).wait());
    after_queue_change(ctx);
    return n;
}

// A read-only count, so no wake-up or snapshot follows.
Result<std::int64_t> count_pending_backlog(AppCtx& ctx) {
    const auto licences = settings_snapshot(ctx.settings).selected_licenses;
    return ctx.db.run_blocking([licences](sqlite3* c) { return count_backlog(c, licences, order_cutoff_utc_str()); })
        .wait();
}

// Same pattern as enqueue_downloads: one database job, then a wake-up and snapshot only on
// success.
Status retry_file(AppCtx& ctx, const std::string& order_id, std::int64_t cart) {
    ZV_TRY(ctx.db.run_blocking([order_id, cart](sqlite3* c) {
                     return requeue_failed_file(c, order_id, cart, now_utc_str());
                 }).wait());
    after_queue_change(ctx);
    return {};
}

Status open_download_folder(AppCtx& ctx) {
    const Settings s = settings_snapshot(ctx.settings);
    const auto folder = configured_download_folder(s);
    if (!folder) return AppError::other("Nie wybrano folderu pobierania.");
    std::error_code ec;
    // The error_code overload makes an unreadable path report as unavailable instead of throwing.
    if (!fs::is_directory(*folder, ec)) return AppError::folder_unavailable(*s.download_folder);
    auto opened = platform::open_path(*folder);
    // Platform failures are passed on as generic errors that keep the platform's message.
    if (!opened.ok()) return AppError::other(opened.error().message());
    return {};
}

// Example: no file has an extraction path and the second file has a zip path, so that zip path is
// chosen; with neither path on any file and a download folder of "", the result is nullopt.
std::optional<std::string> order_folder_target(const std::vector<OrderFile>& files,
                                               const std::optional<std::string>& download_folder) {
    for (const auto& f : files) {
        if (f.extracted_path) return f.extracted_path;
    }
    for (const auto& f : files) {
        if (f.zip_path) return f.zip_path;
    }
    // An empty configured folder counts as no folder.
    if (download_folder && !download_folder->empty()) return download_folder;
    return std::nullopt;
}

Status open_order_folder(AppCtx& ctx, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto files,
                  ctx.db.run_blocking([order_id](sqlite3* c) { return list_order_files(c, order_id); }).wait());
    const auto target = order_folder_target(files, settings_snapshot(ctx.settings).download_folder);
    if (!target) return AppError::other("Brak folderu do otwarcia.");
    const fs::path path = path_from_utf8(*target);
    std::error_code ec;
    // With error_code, a missing or unreadable target gives a status that is neither file nor
    // directory and falls to the last branch.
    const auto st = fs::status(path, ec);
    Status shown;
    // A file, such as an archive, is revealed in its folder; a directory is opened itself.
    if (fs::is_regular_file(st)) {
        shown = platform::reveal_path(path);
    } else if (fs::is_directory(st)) {
        shown = platform::open_path(path);
    } else {
        return AppError::other("Folder nie istnieje na dysku.");
    }
    if (!shown.ok()) return AppError::other(shown.error().message());
    return {};
}

void register_download_commands() {
    register_command("enqueue_downloads", Runs::Task, [](CommandCall& call) -> Result<Json> {
        // Argument getters throw ArgError before any work is done.
        auto ids = call.args.texts("orderIds");
        const bool force = call.args.boolean("force");
        ZV_TRY_ASSIGN(auto result, enqueue_downloads(context(call), ids, force));
        return result.to_json();
    });
    register_command("enqueue_backlog", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(auto n, enqueue_backlog_cmd(context(call)));
        return Json(n);
    });
    register_command("count_pending_backlog", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(auto n, count_pending_backlog(context(call)));
        return Json(n);
    });
    register_command("retry_file", Runs::Task, [](CommandCall& call) -> Result<Json> {
        auto order_id = call.args.text("orderId");
        const auto cart = call.args.integer("cart");
        ZV_TRY(retry_file(context(call), order_id, cart));
        return Json(nullptr);
    });
    register_command("open_download_folder", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY(open_download_folder(context(call)));
        return Json(nullptr);
    });
    register_command("open_order_folder", Runs::Task, [](CommandCall& call) -> Result<Json> {
        auto order_id = call.args.text("orderId");
        ZV_TRY(open_order_folder(context(call), order_id));
        return Json(nullptr);
    });
    register_command("get_queue_state", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(auto state, queue_snapshot(queue_of(context(call))));
        return state.to_json();
    });
    register_command("pause_queue", Runs::Task, [](CommandCall& call) -> Result<Json> {
        set_paused(queue_of(context(call)), true);
        return Json(nullptr);
    });
    register_command("resume_queue", Runs::Task, [](CommandCall& call) -> Result<Json> {
        set_paused(queue_of(context(call)), false);
        return Json(nullptr);
    });
    register_command("cancel_download", Runs::Task, [](CommandCall& call) -> Result<Json> {
        auto order_id = call.args.text("orderId");
        // The cart may be absent; cancel_download then receives no cart.
        const auto cart = call.args.opt_integer("cart");
        ZV_TRY(cancel_download(queue_of(context(call)), order_id, cart));
        return Json(nullptr);
    });
}

}  // namespace zv
