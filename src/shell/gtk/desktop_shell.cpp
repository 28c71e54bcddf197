/*
 * Runs the GTK and WebKitGTK desktop shell. ShellBuilder records feature flags and hooks, and
 * build creates the DesktopShell with its Impl. run starts things in a fixed order (instance
 * guard, logging, GTK, colour scheme, asset scheme, bridge, signals) and then enters gtk_main,
 * whose first turn creates window main and runs setup. Files and bridge calls arrive through the
 * one asset scheme. Bridge calls are answered on the main thread, and events reach the page
 * through push_to_page.
 */
#include "shell/gtk/desktop_shell.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/paths.h"
#include "shell/gtk/color_scheme.h"
#include "shell/gtk/desktop_shell_impl.h"
#include "shell/gtk/gl_renderer.h"
#include "shell/gtk/main_thread.h"
#include "shell/page_origin.h"
#include "shell/render_policy.h"

namespace zv::gtk {
namespace {

constexpr const char* kTarget = "zv_shell";
constexpr const char* kIpcPath = "/__zv/ipc";
// 16 << 20 is 16,777,216 bytes: the largest bridge request body read before the call is refused.
constexpr gsize kMaxIpcBody = 16u << 20;
// The number of reloads allowed after the web process ends without a finished load in between.
constexpr int kMaxReloadsWithoutLoad = 3;


// g_bytes_new copies the body, so the string need not outlive the answer. The stream and the
// response keep their own references, which is why the local ones are dropped right away.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                 std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
    gsize len = body.size();
    GBytes* bytes = g_bytes_new(body.data(), len);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A request without a body gives an empty text, which parse_ipc_body then rejects.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return std::string();
    std::string body;
    char buf[8192];
    for (;;) {
        gsize n = 0;
        GError* err = nullptr;
        // read_all fills the buffer except at the end of the stream, so a short read ends the
        // loop. A read error, or a body larger than kMaxIpcBody, gives nothing, and the caller
        // answers 400.
        if (!g_input_stream_read_all(in, buf, sizeof buf, &n, nullptr, &err)) {
            g_clear_error(&err);
            g_object_unref(in);
            return std::nullopt;
        }
        body.append(buf, n);
        if (body.size() > kMaxIpcBody) {
            g_object_unref(in);
            return std::nullopt;
        }
        if (n < sizeof buf) break;
    }
    g_object_unref(in);
    return body;
}

// The web view's address as the log shows it: query and fragment left out.
std::string_view page_address_of(WebKitWebView* view) {
    // The result points into WebKit's own copy of the address, so callers use it at once in a log
    // line and do not keep it.
    const char* uri = webkit_web_view_get_uri(view);
    std::string_view shown(uri ? uri : "");
    return shown.substr(0, shown.find_first_of("?#"));
}

}  // namespace

// ---- builder ----------------------------------------------------------------

ShellBuilder& ShellBuilder::window_state() { features_.window_state = true; return *this; }
// Each builder step only records its choice and returns the builder, so calls chain. build and run
// act on the recorded choices.
ShellBuilder& ShellBuilder::single_instance(SecondStartHandler cb) {
    features_.single_instance = true;
    features_.on_second_start = std::move(cb);
    return *this;
}
ShellBuilder& ShellBuilder::logging(log::Level level) {
    features_.logging = true;
    features_.log_level = level;
    return *this;
}
ShellBuilder& ShellBuilder::process() { features_.process = true; return *this; }
ShellBuilder& ShellBuilder::updater() { features_.updater = true; return *this; }
ShellBuilder& ShellBuilder::dialogs() { features_.dialogs = true; return *this; }
// link_script sets opener_links, which decide_policy passes on only when the opener feature itself
// is on.
ShellBuilder& ShellBuilder::opener(bool link_script) {
    features_.opener = true;
    features_.opener_links = link_script;
    return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) { setup_ = std::move(hook); return *this; }
ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler h) { invoke_ = std::move(h); return *this; }

Result<std::shared_ptr<DesktopShell>> ShellBuilder::build(AppContext context) {
    // A configuration without window main is refused before any shell exists.
    if (!context.config.window("main")) return AppError::other("the configuration has no window \"main\"");
    std::shared_ptr<DesktopShell> shell(new DesktopShell());
    shell->impl_ = std::make_unique<DesktopShell::Impl>();
    auto& impl = *shell->impl_;
    impl.self = shell.get();
    impl.features = features_;
    impl.setup = setup_;
    impl.invoke = invoke_;
    // The asset provider is made from context before context is moved into the Impl; after the
    // move its table and policy would be moved-from values.
    impl.assets = std::make_unique<AssetProvider>(context.assets, context.config.csp);
    impl.context = std::move(context);
    return shell;
}

// ---- the handle the core sees ----------------------------------------------

DesktopShell::~DesktopShell() = default;

Status DesktopShell::emit(const std::string& event, const Json& payload) {
    // Nothing is sent when the page has no listener for the event; the emission succeeds either
    // way.
    if (auto message = impl_->events.message_for(event, payload)) impl_->push_to_page(*message);
    return {};
}

Result<std::filesystem::path> DesktopShell::app_data_dir() const {
    return platform::app_data_dir(impl_->context.config.identifier);
}

Result<std::filesystem::path> DesktopShell::app_log_dir() const {
    return platform::app_log_dir(impl_->context.config.identifier);
}

std::vector<std::string> DesktopShell::feature_commands() const {
    // Before run has made the bridge, there are no feature commands to report.
    return impl_->bridge ? impl_->bridge->feature_names() : std::vector<std::string>{};
}

void DesktopShell::focus_main_window() {
    // May be called from any thread. The work is posted to the main thread with only a weak
    // pointer, so a destroyed shell or a closed window is skipped.
    auto weak = weak_from_this();
    post_to_main([weak] {
        auto self = weak.lock();
        if (!self || !self->impl_->main_window) return;
        log::info(kTarget, "another start of the program: showing window main");
        gtk_widget_show(self->impl_->main_window);
        gtk_window_present(GTK_WINDOW(self->impl_->main_window));
    });
}

// ---- origins ------------------------------------------------------------------

std::optional<std::string> DesktopShell::Impl::dev_origin() const {
    // Only a configured development address yields a second page origin.
    if (!context.config.dev_url) return std::nullopt;
    return origin_of(*context.config.dev_url);
}

bool DesktopShell::Impl::is_local_origin(const std::string& origin) const { return page_origins().is_local(origin); }

// The asset origin plus the development origin, if any. Navigation, scheme and bridge checks all
// take their origins from here.
PageOrigins DesktopShell::Impl::page_origins() const { return PageOrigins{kAssetOrigin, dev_origin()}; }

// ---- event loop ------------------------------------------------------------

int DesktopShell::run(int argc, char** argv) {
    auto& impl = *impl_;
    const auto& identifier = impl.context.config.identifier;

    // The guard is taken before logging and GTK start. A second start hands over its arguments and
    // working directory and ends with 0 without opening a display. Failing to take the guard ends
    // with 1.
    if (impl.features.single_instance) {
        SecondStart self_start;
        self_start.args.assign(argv, argv + argc);
        if (char* cwd = g_get_current_dir()) {
            self_start.cwd = cwd;
            g_free(cwd);
        }
        std::weak_ptr<DesktopShell> weak = weak_from_this();
        auto on_second = impl.features.on_second_start;
        auto outcome = SingleInstance::acquire(
            identifier, self_start,
            [weak, on_second](SecondStart s) {
                // The handler is posted to the main thread and skipped when the shell is gone or
                // no handler was given.
                post_to_main([weak, on_second, s = std::move(s)] {
                    if (auto shell = weak.lock(); shell && on_second) on_second(*shell, s);
                });
            },
            impl.instance_guard);
        if (!outcome) {
            std::fprintf(stderr, "zelvora-gui: single-instance guard: %s\n", outcome.error().message().c_str());
            return 1;
        }
        if (*outcome == SingleInstance::Outcome::Forwarded) return 0;  // the running one takes over
    }

    if (impl.features.logging) {
        // Without a log directory, the log goes to standard output.
        if (auto dir = app_log_dir()) log::init(*dir);
        else log::init_stdout();
    }

    if (!gtk_init_check(&argc, &argv)) {
        log::error(kTarget, "cannot open the display");
        std::fprintf(stderr, "zelvora-gui: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)\n");
        return 1;
    }
    g_set_application_name(impl.context.config.product_name.c_str());
    // The window follows the system's light or dark setting; the page's
    // "system" theme reads it through the web view.
    follow_desktop_color_scheme();

    WebKitWebContext* web = webkit_web_context_get_default();
    // The handler finds the Impl through the data pointer. The scheme is registered before window
    // main is created, so the view's first load of the asset origin already finds it.
    webkit_web_context_register_uri_scheme(
        web, kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<DesktopShell::Impl*>(data)->handle_scheme_request(request);
        },
        &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure and CORS-enabled, so module scripts load under the policy.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    impl.bridge = std::make_unique<Bridge>(
        impl.context.permissions, [weak = weak_from_this()](const std::string& name, Json args, Reply reply) {
            auto shell = weak.lock();
            if (!shell || !shell->impl_->invoke) return false;
            Responder responder{[reply](Json v) { reply(true, std::move(v)); },
                                [reply](Json v) { reply(false, std::move(v)); }};
            return shell->impl_->invoke(shell, name, std::move(args), std::move(responder));
        });
    // Features are registered only after the bridge exists, since they are added to it.
    impl.register_features();

    // A terminating signal closes the window the ordinary way (state saved).
    for (int sig : {SIGTERM, SIGINT}) {
        // The handler runs from the main loop, not inside the signal, so GTK may be called.
        // Closing the window leads to its destroy handler, which quits the loop. Returning
        // CONTINUE keeps the handler for a later signal.
        g_unix_signal_add(
            sig,
            [](gpointer data) -> gboolean {
                auto* i = static_cast<DesktopShell::Impl*>(data);
                if (i->main_window) gtk_window_close(GTK_WINDOW(i->main_window));
                else gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            &impl);
    }

    // When the loop is ready: window "main", then the setup step.
    post_to_main([weak = weak_from_this()] {
        // Posted before gtk_main, this runs on the loop's first turn. A failing setup hook ends
        // the process at once with status 1 through _Exit, so no destructor or exit handler runs.
        auto shell = weak.lock();
        if (!shell) return;
        shell->impl_->create_main_window();
        if (shell->impl_->setup) {
            auto st = shell->impl_->setup(shell);
            if (!st) {
                std::string text = "Failed to setup app: error encountered during setup hook: " + st.error().message();
                log::error(kTarget, "{}", text);
                std::fprintf(stderr, "%s\n", text.c_str());
                std::_Exit(1);
            }
        }
    });
    // Returns once the window's destroy handler, or a signal with no window, calls gtk_main_quit.
    gtk_main();
    return 0;
}

// ---- window and web view ----------------------------------------------------

void DesktopShell::Impl::create_main_window() {
    // build has already checked that window main exists, so this dereference holds.
    const WindowSpec& spec = *context.config.window("main");
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    main_window = win;
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
    if (spec.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    // The icon is used only when it has exactly 32 × 32 × 4 = 4096 bytes: 8-bit RGBA with rows of
    // 128 bytes. Any other size leaves the default icon.
    if (context.window_icon.size() == 32 * 32 * 4) {
        GBytes* px = g_bytes_new(context.window_icon.data(), context.window_icon.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_icon(GTK_WINDOW(win), icon);
        g_object_unref(icon);
        g_bytes_unref(px);
    }
    g_object_set_data_full(G_OBJECT(win), "zv-label", g_strdup(spec.label.c_str()), g_free);

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    main_view = view;
    // handle_ipc reads this label as the calling window, and Bridge::handle accepts only "main".
    g_object_set_data_full(G_OBJECT(view), "zv-label", g_strdup(spec.label.c_str()), g_free);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    choose_drawing(settings);
    allow_animation_frame_rates(settings);
#ifdef ZV_DEV_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    // The handler reports true whenever decide_policy has used or ignored the decision itself.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer data) {
                         return static_cast<gboolean>(static_cast<DesktopShell::Impl*>(data)->decide_policy(d, t));
                     }),
                     this);
    // No second web view is ever made; a new-window request was already
    // decided (and possibly handed to the opener) by the policy above.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    if (features.dialogs) {
        // Without the dialogs feature, WebKit's default handling of script dialogs applies.
        g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer data) {
                             return static_cast<gboolean>(static_cast<DesktopShell::Impl*>(data)->run_script_dialog(d));
                         }),
                         this);
    }
    // The listeners belong to the page that registered them; a new load of
    // the page registers its own. A finished load is logged: it is reported
    // by this main loop only once it has served the page, so the line shows
    // that nothing (a keyring asking its password at start) holds the window.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                         auto* i = static_cast<DesktopShell::Impl*>(data);
                         // Clearing on LOAD_STARTED drops the listeners of the page being
                         // replaced. A finished load resets the counter that
                         // web-process-terminated checks.
                         if (e == WEBKIT_LOAD_STARTED) i->events.clear();
                         if (e == WEBKIT_LOAD_FINISHED) {
                             i->reloads_without_load = 0;
                             log::info(kTarget, "page loaded: {}", page_address_of(v));
                         }
                     }),
                     this);
    // Every address the page shows, also those its router sets without a
    // load, so a run can be followed in the log (query and fragment left out).
    g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                         if (!webkit_web_view_get_uri(v)) return;
                         log::info(kTarget, "page address: {}", page_address_of(v));
                     }),
                     nullptr);
    // A web process that ends (killed, crashed, out of memory) leaves the
    // last picture on screen with nothing behind it: the page is loaded
    // again in a new one. A page that cannot even finish loading any more is
    // not reloaded for ever.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                         auto* i = static_cast<DesktopShell::Impl*>(data);
                         log::error(kTarget, "the web view's process ended (reason {})", static_cast<int>(reason));
                         // Example: the process ends and the page is reloaded, three times in a
                         // row with no finished load. On the fourth end the count is 3, and the
                         // page is left as it is.
                         if (i->reloads_without_load >= kMaxReloadsWithoutLoad) {
                             log::error(kTarget, "the page did not load after {} reloads; not reloaded again",
                                        i->reloads_without_load);
                             return;
                         }
                         ++i->reloads_without_load;
                         // The reload is posted rather than done inside the signal, and it is
                         // skipped if the window has been destroyed meanwhile.
                         post_to_main([i] {
                             if (!i->main_view) return;
                             log::info(kTarget, "loading the page again in a new web process");
                             webkit_web_view_reload(i->main_view);
                         });
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    // Destroying the window clears both pointers, which push_to_page and the posted reload check,
    // and then ends gtk_main.
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* i = static_cast<DesktopShell::Impl*>(data);
                         i->main_window = nullptr;
                         i->main_view = nullptr;
                         gtk_main_quit();
                     }),
                     this);

    bool visible = spec.visible;
    if (features.window_state) {
        // A saved state for this label overrides the configured visibility. Tracking starts
        // whether or not a saved state was found.
        auto states = load_window_states(window_state_file());
        if (auto it = states.find(spec.label); it != states.end()) {
            apply_window_state(it->second);
            visible = it->second.visible;
        }
        track_window_state();
    }
    // The configured maximize and fullscreen are applied after any restored state.
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (spec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));

    // The page opens at its root path, where the interface's router finds its
    // first route. Development builds may load it from the development server.
    std::string start = std::string(kAssetOrigin) + "/";
    // A development address replaces the asset origin's root as the start page.
    if (context.config.dev_url) start = *context.config.dev_url;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    // The view is always shown. The window is shown only when visible, and presented only when the
    // configuration asks for focus.
    if (visible) {
        gtk_widget_show(win);
        if (spec.focus) gtk_window_present(GTK_WINDOW(win));
    }
}

// Compositing pays only with a graphics card: with OpenGL on the processor
// (a virtual machine, a remote desktop, a PC without a working driver) the
// sync indicator's arc alone kept several cores busy re-compositing the
// window, where painting without it redraws only the pixels that change.
// WEBKIT_DISABLE_COMPOSITING_MODE / WEBKIT_FORCE_COMPOSITING_MODE still
// decide when set.
void DesktopShell::Impl::choose_drawing(WebKitSettings* settings) {
    // Either variable being set, even to an empty value, leaves the choice to WebKit.
    if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE")) return;
    auto renderer = desktop_gl_renderer();
    bool off = choose_compositing(renderer) == Compositing::Off;
    // Only an Off verdict changes the settings; otherwise WebKit's own acceleration policy stays.
    if (off) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info(kTarget, "OpenGL renderer: {}; the web view draws {}", renderer.value_or("none"),
              off ? "without compositing" : "with compositing");
}

// An animation that moves a fraction of a pixel a second (the sync
// indicator's arc) may ask for fewer frames than the display's; without this
// WebKit redraws it at the display's rate, each frame a full rendering update.
void DesktopShell::Impl::allow_animation_frame_rates(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // The feature is found by its identifier among all WebKit features. When this WebKit has none
    // by that name, nothing changes.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "WebAnimationsCustomFrameRate")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

void DesktopShell::Impl::push_to_page(const Json& message) {
    // Invalid UTF-8 is replaced during serialisation. The script does nothing on a page that has
    // not defined window.__ZV_IPC__.
    std::string script = "window.__ZV_IPC__&&window.__ZV_IPC__.push(" +
                         message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    // emit can run on any thread, so the evaluation is posted to the main thread; a destroyed view
    // is skipped.
    post_to_main([this, script = std::move(script)] {
        // Only the top frame of the page is reached (its main world).
        if (main_view) webkit_web_view_evaluate_javascript(main_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
    });
}

// ---- navigation -------------------------------------------------------------

bool DesktopShell::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning false leaves response decisions to WebKit. Every other decision is used or ignored
    // here, and true is returned.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;  // WebKit's default
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    NavigationRequest nav;
    nav.uri = uri;
    nav.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    nav.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    nav.mouse_button = webkit_navigation_action_get_mouse_button(action);
    guint mods = webkit_navigation_action_get_modifiers(action);
    // Meta, Super and Alt form one modifier group, and Control and Shift the other.
    nav.meta_or_alt = mods & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK);
    nav.ctrl_or_shift = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    // Links go to the opener only when both the opener feature and its link option are on.
    switch (decide_navigation(page_origins(), nav, features.opener && features.opener_links)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            return true;
        // Opening externally and refusing both end by ignoring the decision, so the view itself
        // never navigates there.
        case NavigationVerdict::OpenExternally:
            open_url_externally(uri);
            break;
        case NavigationVerdict::Refuse: {
            auto origin = origin_of(uri);
            // The log shows only the target's origin, or its first 40 characters when no origin
            // can be taken from it.
            log::warn(kTarget, "refused navigation to {}", origin.empty() ? uri.substr(0, 40) : origin);
            break;
        }
    }
    webkit_policy_decision_ignore(decision);
    return true;
}

// ---- the program's scheme: files and the bridge ----------------------------

void DesktopShell::Impl::handle_scheme_request(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    // Any origin of the scheme other than the asset origin gets 404, for files and bridge calls
    // alike.
    if (origin_of(uri) != kAssetOrigin) {
        finish_with(request, 404, "Not Found", "text/plain", "not found", {});
        return;
    }
    // The bridge path is tested before the files, so no asset can take its place.
    if (path == kIpcPath) {
        handle_ipc(request);
        return;
    }
    auto asset = assets->serve(path);
    if (!asset) {
        finish_with(request, 404, "Not Found", "text/plain", "not found", {});
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // Only HTML answers carry a policy. no-store keeps WebKit from caching any file.
    if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
    headers.emplace_back("Cache-Control", "no-store");
    finish_with(request, 200, "OK", asset->mime, std::move(asset->bytes), headers);
}

void DesktopShell::Impl::handle_ipc(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* in_headers = webkit_uri_scheme_request_get_http_headers(request);
    // The calling document's origin as the engine states it; a page can set
    // neither header itself.
    const char* origin_header = in_headers ? soup_message_headers_get_one(in_headers, "Origin") : nullptr;
    const char* referer = in_headers ? soup_message_headers_get_one(in_headers, "Referer") : nullptr;
    // Origin is preferred over Referer. With neither header, the origin is empty, so no CORS
    // headers are added and the log shows "(none)".
    std::string origin = origin_header ? origin_header : referer ? origin_of(referer) : "";

    std::vector<std::pair<std::string, std::string>> cors;
    // Only a page from the development server calls this scheme from another origin, so only it
    // gets CORS headers. Every answer below repeats them.
    if (auto dev = dev_origin(); dev && origin == *dev) {
        cors.emplace_back("Access-Control-Allow-Origin", *dev);
        cors.emplace_back("Access-Control-Allow-Methods", "POST");
        cors.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    }
    // A preflight is answered empty before any body is read.
    if (method && std::string(method) == "OPTIONS") {
        finish_with(request, 204, "No Content", "text/plain", "", cors);
        return;
    }
    if (!method || std::string(method) != "POST") {
        finish_with(request, 405, "Method Not Allowed", "text/plain", "POST only", cors);
        return;
    }
    auto body = read_body(request);
    // An unreadable body, an oversized body and a body that parse_ipc_body rejects all get the
    // same 400.
    auto call = body ? parse_ipc_body(*body) : std::nullopt;
    if (!call) {
        finish_with(request, 400, "Bad Request", "text/plain", "malformed bridge call", cors);
        return;
    }

    // Who is calling, as the engine says: the program's own origin, in a web
    // view whose top frame shows the program's page. Frames of other origins
    // cannot exist there (the policy allows only 'self', and every foreign
    // navigation is refused).
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    call->origin = bridge_call_origin(page_origins(), origin_header, referer, view ? webkit_web_view_get_uri(view) : nullptr,
                                      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "zv-label")) : nullptr);
    // A refused origin is logged here but still handed to the bridge, which answers it with its
    // not-allowed text.
    if (!call->origin.local)
        log::warn(kTarget, "refused bridge call {} from origin {}", call->cmd.substr(0, 64),
                  origin.empty() ? "(none)" : origin.substr(0, 64));

    // The request is kept alive until the posted finish has run, since a handler may answer later
    // and from another thread. The reference is dropped right after finishing.
    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [request, answered, cors](bool ok, Json value) {
        if (answered->exchange(true)) return;  // exactly one answer
        std::string envelope = ipc_envelope(ok, value);
        // finish_with runs on the main thread. Every bridge answer has status 200, and the
        // envelope's ok or err key tells success from failure.
        post_to_main([request, envelope = std::move(envelope), cors] {
            finish_with(request, 200, "OK", "application/json", envelope, cors);
            g_object_unref(request);
        });
    };
    bridge->handle(*call, reply);
}

}  // namespace zv::gtk
