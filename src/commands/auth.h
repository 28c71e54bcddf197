// The session commands: "login", "restore_session" and "logout".
#pragma once

#include <optional>
#include <string>

#include "app_ctx.h"
#include "auth/session.h"
#include "result.h"

namespace zv {

// Signs in, stores the pair (credential store, then memory), verifies the
// session, compares licences and wakes the sync.
Result<SessionInfo> login_command(AppCtx& ctx, const std::string& login, const std::string& password);
// Nothing when no valid session is stored (no request is sent without one).
Result<std::optional<SessionInfo>> restore_session_command(AppCtx& ctx);
// Forgets the session in memory and in the credential store; never fails.
void logout_command(AppCtx& ctx);

void register_auth_commands();

}  // namespace zv
