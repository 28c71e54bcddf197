#include "commands/auth.h"

#include "api/client.h"
#include "api/envelope.h"
#include "api/token.h"
#include "command_table.h"

namespace zv {

namespace {

void wake_sync(AppCtx& ctx) {
    if (ctx.sync) ctx.sync->notify();
}

}  // namespace

Result<SessionInfo> login_command(AppCtx& ctx, const std::string& login, const std::string& password) {
    ApiClient& api = *ctx.api;
    Json body = Json::object();
    body["login"] = login;
    body["password"] = password;
    // No "Authorization" and no session upkeep; a 401 here is a refusal like
    // any other and renews nothing.
    ZV_TRY_ASSIGN(Json answer, api.send_public("POST", api_path::kLogin, body));

    auto pair = token_pair_from_dto(envelope_data(answer));
    if (!pair) return AppError::api("Nieprawidłowa odpowiedź auth/login.");
    // From the new session to the end of the licence check, a sync pass that
    // overlaps discards what it listed: it may hold the previous account's
    // orders or cursor.
    SessionInfo info;
    {
        AccountChange change(api);
        api.save_session(pair->jwt, pair->refresh_token);

        // A failed verification leaves the new pair saved, unless the service
        // refused it (then the client has cleared it already).
        ZV_TRY_ASSIGN(info, verify_session(api));
        ZV_TRY(reconcile_licences(ctx, info.licenses));
    }
    wake_sync(ctx);
    return info;
}

Result<std::optional<SessionInfo>> restore_session_command(AppCtx& ctx) {
    ApiClient& api = *ctx.api;
    if (!api.has_session()) return std::optional<SessionInfo>{};
    auto verified = verify_session(api);
    if (!verified.ok()) {
        if (verified.error().kind() == AppError::Kind::AuthExpired) return std::optional<SessionInfo>{};
        return verified.error();
    }
    {
        AccountChange change(api);
        ZV_TRY(reconcile_licences(ctx, verified->licenses));
    }
    wake_sync(ctx);
    return std::optional<SessionInfo>(std::move(verified).value());
}

void logout_command(AppCtx& ctx) { ctx.api->clear_session(); }

void register_auth_commands() {
    register_command("login", Runs::Task, [](CommandCall& call) -> Result<Json> {
        const std::string login = call.args.text("login");
        const std::string password = call.args.text("password");
        ZV_TRY_ASSIGN(SessionInfo info, login_command(*call.ctx, login, password));
        return info.to_json();
    });
    register_command("restore_session", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(std::optional<SessionInfo> info, restore_session_command(*call.ctx));
        return info ? info->to_json() : Json(nullptr);
    });
    register_command("logout", Runs::Task, [](CommandCall& call) -> Result<Json> {
        logout_command(*call.ctx);
        return Json(nullptr);
    });
}

}  // namespace zv
