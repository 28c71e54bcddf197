// Start-up of the core and its command table on the bridge.
#pragma once

#include <string>

#include "api/client.h"
#include "app_handle.h"
#include "build_identity.h"
#include "command_table.h"
#include "json.h"
#include "result.h"

namespace zv {

// The release version of these sources; the running program reports
// build::version(), which a test build may set otherwise.
inline constexpr const char* kAppVersion = "3.1.1";
inline constexpr const char* kProductName = "Zelvora GUI";
inline constexpr const char* kAppIdentifier = "zelvora.gui";

// Registers the bodies of every built command in the command table. Called
// by setup_app; idempotent.
void register_all_commands();

// What start-up takes from its surroundings. The program uses the defaults
// (ZV_API_BASE, the system keyring, ZV_EXTRA_CA, the usual time limits);
// tests point the client at the stand-in service and an in-memory keyring.
struct SetupOptions {
    ApiClientOptions api;
};

// Creates the core's services in their order, joins them into the AppCtx and
// registers it with the shell. Runs once, on the main thread, after the
// shell created window `main`.
Status setup_app(const AppHandlePtr& app, const SetupOptions& options = {});

// The command table on the bridge: false for an unknown name (the shell then
// rejects with "Command {} not found"); otherwise the call is answered once.
bool invoke_handler(const AppHandlePtr& app, const std::string& name, Json args, Responder responder);

}  // namespace zv
