// The shared application state, created once by setup_app and owned by the
// shell's state registry for the whole run. Every command borrows it as ctx;
// the services inside are shared, and each loop holds its own references.
#pragma once

#include <memory>

#include "config.h"
#include "db/database.h"
#include "runtime/wake_signal.h"

namespace zv {

class ApiClient;
class DownloadQueue;
class PrintService;

struct AppCtx {
    SettingsStore settings;
    std::shared_ptr<ApiClient> api;
    Database db;
    std::shared_ptr<WakeSignal> sync;
    std::shared_ptr<DownloadQueue> queue;
    std::shared_ptr<PrintService> print;
};

}  // namespace zv
