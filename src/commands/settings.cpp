#include "commands/settings.h"

#include <stdexcept>

#include "api/client.h"
#include "app_ctx.h"
#include "command_table.h"
#include "config.h"
#include "db/orders_repo.h"
#include "download/folder_check.h"
#include "lib.h"
#include "log.h"
#include "print/print_service.h"

namespace zv {

namespace {

constexpr const char* kTarget = "zv_downloader_lib::commands::settings";

AppCtx& context(CommandCall& call) {
    if (!call.ctx) throw std::logic_error("no application state registered");
    return *call.ctx;
}

// Hands the new "Accept-Language" value to the order service client.
void hand_language_to_api(AppCtx& ctx, const std::string& language) {
    if (ctx.api) ctx.api->set_language(language);
}

// Wakes the print loop so that it sees the new printing settings at once.
void wake_print_loop(AppCtx& ctx) {
    if (!ctx.print) return;
    ctx.print->wake_up();
}

// Clears the eligibility flags a switch turns on. Runs inside the patch before
// the new settings are written or published: a loop pass that sees the switch
// on never finds an order stored before it. A failure ends the patch.
Status reset_eligibility_for(AppCtx& ctx, const Settings& old_settings, const Settings& new_settings) {
    if (!old_settings.auto_download && new_settings.auto_download) {
        ZV_TRY(reset_auto_eligible_db(ctx.db).wait());
        log::info(kTarget, "Auto-download włączony — baseline zresetowany do bieżącej chwili");
    }
    if (!old_settings.auto_print && new_settings.auto_print) {
        ZV_TRY(reset_print_eligible_db(ctx.db).wait());
        log::info(kTarget, "Auto-druk włączony — baseline zresetowany do bieżącej chwili");
    }
    return {};
}

Result<Json> update_settings(CommandCall& call) {
    Json patch = call.args.any("patch");
    AppCtx& ctx = context(call);
    auto applied = apply_settings_patch(ctx.settings, patch, [&ctx](const Settings& old_s, const Settings& new_s) {
        return reset_eligibility_for(ctx, old_s, new_s);
    });
    if (!applied.ok()) return applied.error();
    hand_language_to_api(ctx, resolve_api_language(applied.value()));
    wake_print_loop(ctx);
    return applied.value().to_json();
}

Result<Json> check_folder(CommandCall& call) {
    const Settings settings = settings_snapshot(context(call).settings);
    FolderCheckResult r;
    if (!settings.download_folder || settings.download_folder->empty()) {
        r.reason = "not_set";
        return r.to_json();
    }
    r.path = settings.download_folder;
    r.available = check_download_folder(*settings.download_folder);
    if (!r.available) r.reason = "unavailable";
    return r.to_json();
}

}  // namespace

Json FolderCheckResult::to_json() const {
    Json j = Json::object();
    j["available"] = available;
    j["path"] = path ? Json(*path) : Json(nullptr);
    if (reason) j["reason"] = *reason;
    return j;
}

Job<void> reset_auto_eligible_db(Database db) {
    return db.run_blocking([](sqlite3* conn) { return reset_auto_eligible(conn); });
}

Job<void> reset_print_eligible_db(Database db) {
    return db.run_blocking([](sqlite3* conn) { return reset_print_eligible(conn); });
}

void register_settings_commands() {
    register_command("get_app_version", Runs::Main, [](CommandCall&) -> Result<Json> { return Json(build::version()); });
    register_command("get_settings", Runs::Main,
                     [](CommandCall& call) -> Result<Json> { return settings_snapshot(context(call).settings).to_json(); });
    register_command("update_settings", Runs::Task, update_settings);
    register_command("check_folder", Runs::Task, check_folder);
}

}  // namespace zv
