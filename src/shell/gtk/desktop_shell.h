// The desktop shell on GTK 3 and WebKitGTK 4.1: window "main" with its web
// view, the embedded interface served from the program's own scheme, the
// command bridge, and the stock features that `run` switches on in order.
// It is the application handle the core talks to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_config.h"
#include "app_handle.h"
#include "command_table.h"
#include "log.h"
#include "shell/single_instance.h"

namespace zv::gtk {

using SetupHook = std::function<Status(const AppHandlePtr&)>;
using InvokeHandler = std::function<bool(const AppHandlePtr&, const std::string&, Json, Responder)>;
using SecondStartHandler = std::function<void(AppHandle&, const SecondStart&)>;

struct StockFeatures {
    bool window_state = false;
    bool single_instance = false;
    SecondStartHandler on_second_start;
    bool logging = false;
    log::Level log_level = log::Level::Info;
    bool process = false;
    bool updater = false;
    bool dialogs = false;
    bool opener = false;
    // Links with target _blank, or clicked with Ctrl or Shift, open in the
    // system's default program instead of the web view.
    bool opener_links = false;
};

class DesktopShell;

class ShellBuilder {
public:
    ShellBuilder& window_state();
    ShellBuilder& single_instance(SecondStartHandler on_second_start);
    ShellBuilder& logging(log::Level level);
    ShellBuilder& process();
    ShellBuilder& updater();
    ShellBuilder& dialogs();
    ShellBuilder& opener(bool link_script);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& invoke_handler(InvokeHandler handler);

    Result<std::shared_ptr<DesktopShell>> build(AppContext context);

private:
    StockFeatures features_;
    SetupHook setup_;
    InvokeHandler invoke_;
};

class DesktopShell : public AppHandle, public std::enable_shared_from_this<DesktopShell> {
public:
    ~DesktopShell() override;

    // Runs the event loop on the main thread until window "main" is closed;
    // answers the process's exit status.
    int run(int argc, char** argv);

    Status emit(const std::string& event, const Json& payload) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Result<std::filesystem::path> app_log_dir() const override;
    void focus_main_window() override;
    // The feature commands ("plugin:...") this shell answers; empty before run.
    std::vector<std::string> feature_commands() const;

    struct Impl;

private:
    friend class ShellBuilder;
    DesktopShell() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::gtk
