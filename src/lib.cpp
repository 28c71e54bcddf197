#include "lib.h"

#include <mutex>

#include "api/client.h"
#include "app_ctx.h"
#include "commands/auth.h"
#include "commands/downloads.h"
#include "commands/orders.h"
#include "commands/print.h"
#include "commands/settings.h"
#include "commands/summary.h"
#include "config.h"
#include "db/database.h"
#include "db/files_repo.h"
#include "download/queue.h"
#include "log.h"
#include "print/print_service.h"
#include "sync/order_sync.h"

namespace zv {

void register_all_commands() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_settings_commands();
        register_print_commands();
        register_summary_commands();
        register_download_commands();
        register_auth_commands();
        register_order_commands();
    });
}

Status setup_app(const AppHandlePtr& app, const SetupOptions& options) {
    register_all_commands();
    auto ctx = std::make_shared<AppCtx>();

    // 1-3: the order service client, the session saved in the keyring, and
    // the handle through which the client sends "auth-expired".
    ctx->api = ApiClient::create(options.api);
    ctx->api->load_session();
    ctx->api->set_app(app);

    // 4-5: the application-data folder and the settings.
    ZV_TRY_ASSIGN(auto data_dir, app->app_data_dir());
    ZV_TRY_ASSIGN(ctx->settings, load_settings(data_dir));

    // 6: the database, created if missing and migrated.
    ZV_TRY_ASSIGN(data_dir, app->app_data_dir());
    ZV_TRY_ASSIGN(ctx->db, open_database(data_dir / "zv-downloader.db"));

    // 7: repair what a previous run left half done.
    ZV_TRY(recover_after_restart(ctx->db, settings_snapshot(ctx->settings).auto_extract));

    // 8: the language sent to the order service.
    ctx->api->set_language(resolve_api_language(settings_snapshot(ctx->settings)));

    // 9-12: the loops and the clean-up task; each loop's first pass runs at once.
    // 9: the order sync, woken by sync_now, login and status changes.
    ctx->sync = start_sync_loop(app, ctx->api, ctx->db, ctx->settings);
    // 10: the download queue and its scheduler.
    ctx->queue = start_download_queue(app, ctx->api, ctx->db, ctx->settings);
    // 11: the print service and its loop (after the sync and the download queue).
    ctx->print = start_print_service(app, ctx->api, ctx->db, ctx->settings);
    // 12: stale partial downloads are cleaned up in the background.
    clean_partials_at_startup(ctx->queue);

    // 13: the state every command borrows.
    app->manage(ctx);

    // 14: the start line.
    if (log::enabled(log::Level::Info)) log::info(log::kLib, "{} {} — API: {}", kProductName, build::version(),
                                                api_base_url_for_log(ctx->api->base_url()));
    return {};
}

bool invoke_handler(const AppHandlePtr& app, const std::string& name, Json args, Responder responder) {
    return dispatch_command(app, name, std::move(args), std::move(responder));
}

}  // namespace zv
