// What the core needs of the application shell: emitting events to every page,
// the application's folders and the state registry that owns the AppCtx. The
// desktop shell implements it over GTK/WebKit; the headless host over plain
// recording, for tests.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <functional>

#include "json.h"
#include "result.h"

namespace zv {

struct AppCtx;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends one event with its payload to every page. An error is the shell's
    // own failure to deliver (emit_event logs it).
    virtual Status emit(const std::string& event, const Json& payload) = 0;

    // The application-data folder (settings.json, zv-downloader.db, summaries).
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    // The folder of the log file.
    virtual Result<std::filesystem::path> app_log_dir() const = 0;

    // Shows window `main` and gives it the focus; nothing without a window.
    virtual void focus_main_window() {}

    // State registry. The AppCtx is registered once by setup_app and lives
    // for the rest of the process.
    void manage(std::shared_ptr<AppCtx> ctx) {
        std::lock_guard lk(state_m_);
        ctx_ = std::move(ctx);
    }
    std::shared_ptr<AppCtx> ctx() const {
        std::lock_guard lk(state_m_);
        return ctx_;
    }

    // Long-lived services register how to stop their loops. The desktop
    // program never calls shutdown (closing the window ends the process);
    // the headless host does, so that tests end cleanly.
    void on_shutdown(std::function<void()> fn) {
        std::lock_guard lk(state_m_);
        shutdown_.push_back(std::move(fn));
    }
    void shutdown() {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard lk(state_m_);
            fns.swap(shutdown_);
        }
        for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
    }

private:
    mutable std::mutex state_m_;
    std::shared_ptr<AppCtx> ctx_;
    std::vector<std::function<void()>> shutdown_;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace zv
