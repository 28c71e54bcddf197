// Inside of the desktop shell, shared by its source files (window and web
// view, features). Main thread only unless a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/page_origin.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/updater_feature.h"
#include "shell/window_state.h"

namespace zv::gtk {

struct DesktopShell::Impl {
    DesktopShell* self = nullptr;
    AppContext context;
    StockFeatures features;
    SetupHook setup;
    InvokeHandler invoke;

    std::unique_ptr<AssetProvider> assets;
    std::unique_ptr<Bridge> bridge;
    EventHub events;  // thread-safe
    std::shared_ptr<UpdaterFeature> updater;
    std::unique_ptr<SingleInstance> instance_guard;

    GtkWidget* main_window = nullptr;
    WebKitWebView* main_view = nullptr;
    WindowState main_state;  // kept up to date from the window's signals
    guint state_save_timer = 0;
    // Reloads after the web process ended since the page last finished loading.
    int reloads_without_load = 0;

    // The origin whose pages count as the program's own ("zv://localhost";
    // in development builds also the development server's).
    bool is_local_origin(const std::string& origin) const;
    std::optional<std::string> dev_origin() const;
    PageOrigins page_origins() const;

    // desktop_shell.cpp
    void create_main_window();
    void choose_drawing(WebKitSettings* settings);
    void allow_animation_frame_rates(WebKitSettings* settings);
    void push_to_page(const Json& message);  // any thread
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void handle_ipc(WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    // gtk_features.cpp
    void register_features();
    bool open_url_externally(const std::string& url);
    bool run_script_dialog(WebKitScriptDialog* dialog);
    void apply_window_state(const WindowState& s);
    void track_window_state();
    void save_window_state();
    std::filesystem::path window_state_file() const;
};

}  // namespace zv::gtk
