// The shell's features as the page calls them ("plugin:<feature>|<command>"):
// events, log, app facts, native dialogs, the opener, process restart, window
// state and the updater. Handlers run on the main thread; slow work goes to
// threads of its own and answers through the thread-safe Reply.
#include <gio/gio.h>

#include <cstdlib>

#include "shell/gtk/desktop_shell_impl.h"
#include "shell/gtk/main_thread.h"
#include "shell/process.h"

namespace zv::gtk {
namespace {

// Tag passed as the target of every warning this file logs, so its messages can be told apart from
// the rest of the program's log.
constexpr const char* kTarget = "zv_shell";

// Folder and file picker; answers the chosen path(s) or null when cancelled.
void run_file_chooser(GtkWindow* parent, const FeatureArgs& options, bool save, Reply reply) {
    // Options missing from the page's object fall back to defaults: a single file, an empty title
    // and no starting place.
    bool directory = options.flag("directory").value_or(false);
    bool multiple = options.flag("multiple").value_or(false);
    std::string title = options.text("title").value_or("");
    std::optional<std::string> default_path = options.text("defaultPath");
    // Save wins over directory, so a save request with "directory" set still asks for a file name.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The cancel button answers GTK_RESPONSE_CANCEL and the accept button GTK_RESPONSE_ACCEPT;
    // only the accept label changes between save and open.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Anuluj", GTK_RESPONSE_CANCEL,
                                                    save ? "_Zapisz" : "_Wybierz", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Several files can be chosen only when opening, never when saving.
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    // Local files only, so gtk_file_chooser_get_filename has a path on disk to return for whatever
    // is chosen.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // How a default path is used depends on what it is: a folder opens the dialog inside it; for
    // save, a file path suggests only its base name ("/tmp/x/report.txt" suggests "report.txt");
    // for open, a file path is preselected.
    if (default_path) {
        const std::string& def = *default_path;
        if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else if (save) {
            char* base = g_path_get_basename(def.c_str());
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    // The Reply is moved to the heap because the response callback below is a capture-free lambda
    // that gets only a gpointer; the callback answers, then deletes it.
    auto* held = new Reply(std::move(reply));
    // The multiple-selection choice is kept on the dialog itself, so the callback can read it
    // back. It is an int packed into the pointer, so no destroy function is needed.
    g_object_set_data_full(G_OBJECT(dialog), "zv-multiple", GINT_TO_POINTER(multiple && !save), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* r = static_cast<Reply*>(data);
                         // Any response other than accept, such as cancel or closing the window,
                         // answers success with null, not an error.
                         Json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                             // Multiple mode always answers an array, even with one file; single
                             // mode answers a string, or stays null if GTK gives no filename.
                             if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "zv-multiple"))) {
                                 answer = Json::array();
                                 GSList* names = gtk_file_chooser_get_filenames(c);
                                 for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<char*>(n->data));
                                 g_slist_free_full(names, g_free);
                             } else if (char* name = gtk_file_chooser_get_filename(c)) {
                                 answer = name;
                                 g_free(name);
                             }
                         }
                         (*r)(true, answer);
                         // The Reply is freed only after it has been called, and the dialog is
                         // destroyed last, once its filenames have been read.
                         delete r;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    // Shown without a nested loop, so the feature handler returns at once and the answer arrives
    // later from the response signal.
    gtk_widget_show(dialog);
}

// Unlike the file chooser, this blocks in gtk_dialog_run's nested loop until the user answers,
// then returns the GtkResponseType as an int.
int run_message_box(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                    const std::string& message) {
    // The message goes through "%s", so any percent signs in it are shown literally and never read
    // as format directives.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                            "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // Enter confirms, as in the system's own message boxes.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Closing the box without a button gives a response other than GTK_RESPONSE_OK, which callers
    // treat as a refusal.
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return response;
}

// True when a visible part of the window's title area would lie on one of
// the display's monitors.
bool on_some_monitor(GdkDisplay* display, int x, int y, int width, int height) {
    // Worked case: a window at x=1900 that is 800 wide, on a single monitor 1920 wide, overlaps it
    // by only 20 pixels, which is below 48, so the function returns false.
    constexpr int kGrip = 48;  // enough of the top edge to take hold of
    // Only the top strip, at most 48 pixels high, is tested, because that is where the title bar
    // is grabbed.
    GdkRectangle top{x, y, width, std::min(height, kGrip)};
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        GdkRectangle common;
        if (gdk_rectangle_intersect(&top, &area, &common) && common.width >= kGrip && common.height > 0) return true;
    }
    return false;
}

// Timer callback for the delayed save. It clears the timer id before saving, so save_window_state
// does not remove a source that is already running.
gboolean save_state_later(gpointer data) {
    auto* impl = static_cast<DesktopShell::Impl*>(data);
    impl->state_save_timer = 0;
    impl->save_window_state();
    return G_SOURCE_REMOVE;
}

}  // namespace

// The scope is checked before anything is launched. A refused or failed launch is logged and
// answered false, and the page is told nothing more here.
bool DesktopShell::Impl::open_url_externally(const std::string& url) {
    if (!context.permissions.opener_allows(url)) {
        log::warn(kTarget, "opener: address outside the allowed scope refused");
        return false;
    }
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        log::warn(kTarget, "opener: cannot open address: {}", err ? err->message : "unknown error");
        g_clear_error(&err);
        return false;
    }
    return true;
}

// Returning true tells WebKit the dialog was handled here; false leaves it to WebKit's built-in
// dialog.
bool DesktopShell::Impl::run_script_dialog(WebKitScriptDialog* dialog) {
    GtkWindow* parent = main_window ? GTK_WINDOW(main_window) : nullptr;
    // The message is copied into a std::string because the dialog owns the returned text.
    std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            run_message_box(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, context.config.product_name, message);
            return true;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: {
            int r = run_message_box(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, context.config.product_name,
                                    message);
            // Only an explicit OK confirms; closing the box counts as declined, which for
            // before-unload means staying on the page.
            webkit_script_dialog_confirm_set_confirmed(dialog, r == GTK_RESPONSE_OK);
            return true;
        }
        default:
            return false;  // prompt: WebKit's own
    }
}

// ---- window state -----------------------------------------------------------

std::filesystem::path DesktopShell::Impl::window_state_file() const {
    // If the data folder cannot be found, a bare file name is used, which resolves against the
    // current working directory.
    auto dir = self->app_data_dir();
    return dir ? *dir / kWindowStateFile : std::filesystem::path(kWindowStateFile);
}

void DesktopShell::Impl::apply_window_state(const WindowState& s) {
    GtkWindow* w = GTK_WINDOW(main_window);
    // Expects the configuration to define window "main"; the dereference assumes it does.
    const WindowSpec& spec = *context.config.window("main");
    // Saved sizes are raised to the configured minimum: saved 300 with a minimum of 400 gives 400.
    const int width = std::max(s.width, spec.min_width);
    const int height = std::max(s.height, spec.min_height);
    gtk_window_set_default_size(w, width, height);
    // A position kept from a monitor that is gone (or a smaller screen)
    // would open the window where nobody sees it: the system places it.
    if (s.x && s.y && on_some_monitor(gtk_widget_get_display(main_window), *s.x, *s.y, width, height))
        gtk_window_move(w, *s.x, *s.y);
    // Decoration is applied before maximize and fullscreen, and main_state is replaced only after
    // all of these calls.
    gtk_window_set_decorated(w, s.decorated);
    if (s.maximized) gtk_window_maximize(w);
    if (s.fullscreen) gtk_window_fullscreen(w);
    // main_state takes the stored values as given, including a size below the minimum;
    // configure-event overwrites them with the real geometry later.
    main_state = s;
}

void DesktopShell::Impl::track_window_state() {
    // A width of zero means no state was restored, so the configured default size becomes the
    // starting geometry.
    if (main_state.width == 0) {
        const WindowSpec& spec = *context.config.window("main");
        main_state.width = spec.width;
        main_state.height = spec.height;
    }
    // Geometry is taken only while the window is in its normal state, so a
    // maximized window restores to its last normal size.
    g_signal_connect(main_window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure*, gpointer data) {
                         auto* i = static_cast<DesktopShell::Impl*>(data);
                         if (!i->main_state.maximized && !i->main_state.fullscreen) {
                             int x = 0;
                             int y = 0;
                             int width = 0;
                             int height = 0;
                             gtk_window_get_position(GTK_WINDOW(w), &x, &y);
                             gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                             i->main_state.x = x;
                             i->main_state.y = y;
                             i->main_state.width = width;
                             i->main_state.height = height;
                         }
                         // Saved shortly after the last change too, so an ended
                         // session keeps the latest geometry.
                         if (i->state_save_timer) g_source_remove(i->state_save_timer);
                         i->state_save_timer = g_timeout_add(1000, save_state_later, i);
                         // Returning FALSE lets GTK go on handling the event normally.
                         return FALSE;
                     }),
                     this);
    g_signal_connect(main_window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) {
                         auto* i = static_cast<DesktopShell::Impl*>(data);
                         // The bitmask tests become bools. They control whether configure-event
                         // records geometry, so a maximized size never replaces the normal size.
                         i->main_state.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                         i->main_state.fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(main_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         // Saved on close; returning FALSE lets the window close as usual.
                         static_cast<DesktopShell::Impl*>(data)->save_window_state();
                         return FALSE;
                     }),
                     this);
}

void DesktopShell::Impl::save_window_state() {
    // This early return makes the delete-event save and the restart save do nothing when the
    // window-state feature is off or the window is gone.
    if (!features.window_state || !main_window) return;
    // Any pending delayed save is cancelled, since this save already writes the latest state.
    if (state_save_timer) {
        g_source_remove(state_save_timer);
        state_save_timer = 0;
    }
    main_state.visible = gtk_widget_get_visible(main_window);
    main_state.decorated = gtk_window_get_decorated(GTK_WINDOW(main_window));
    auto file = window_state_file();
    // The file is read and merged, so entries for other windows are kept; only "main" is replaced.
    auto states = load_window_states(file);
    states["main"] = main_state;
    if (auto st = save_window_states(file, states); !st) log::warn(kTarget, "window state not saved: {}", st.error().message());
}

// ---- the features' commands ---------------------------------------------------

void DesktopShell::Impl::register_features() {
    // Bridge features are split into two groups. Events and app facts are always registered; every
    // other group is registered only when its stock feature is switched on.
    Bridge& b = *bridge;

    // Events: the page's listeners, and events the page sends to itself.
    add_event_features(b, events, [this](const std::string& event, const Json& payload) { (void)self->emit(event, payload); });

    // Facts about the application.
    b.add_feature("plugin:app|version", [this](const IpcRequest&, Reply r) { r(true, context.config.version); });
    b.add_feature("plugin:app|name", [this](const IpcRequest&, Reply r) { r(true, context.config.product_name); });
    b.add_feature("plugin:app|identifier", [this](const IpcRequest&, Reply r) { r(true, context.config.identifier); });
    b.add_feature("plugin:app|shell_version", [](const IpcRequest&, Reply r) {
        // Answers "webkitgtk-" followed by the major.minor.micro version of the WebKit library
        // loaded at run time, not the one the program was built against.
        r(true, "webkitgtk-" + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                    "." + std::to_string(webkit_get_micro_version()));
    });
    // Always false: this shell has only window "main".
    b.add_feature("plugin:app|supports_multiple_windows", [](const IpcRequest&, Reply r) { r(true, false); });

    if (features.logging) {
        // The page's log entry is written in full before the call is answered, and the answer
        // carries no value.
        b.add_feature("plugin:log|log", [](const IpcRequest& q, Reply r) {
            write_page_log(q.args);
            r(true, nullptr);
        });
    }

    if (features.dialogs) {
        // Every argument is read before a dialog opens, so a wrong one is
        // answered at once and no dialog is left without its answer.
        b.add_feature("plugin:dialog|open", [this](const IpcRequest& q, Reply r) {
            // Without a main window the chooser has no parent and is not attached to any window.
            run_file_chooser(main_window ? GTK_WINDOW(main_window) : nullptr,
                             FeatureArgs(q.args, "open").object("options"), false, std::move(r));
        });
        b.add_feature("plugin:dialog|save", [this](const IpcRequest& q, Reply r) {
            run_file_chooser(main_window ? GTK_WINDOW(main_window) : nullptr,
                             FeatureArgs(q.args, "save").object("options"), true, std::move(r));
        });
        b.add_feature("plugin:dialog|message", [this](const IpcRequest& q, Reply r) {
            FeatureArgs args(q.args, "message");
            // kind maps "error" and "warning" to their GTK types; any other kind shows as info.
            std::string message = args.text("message").value_or("");
            std::string title = args.text("title").value_or(context.config.product_name);
            std::string kind = args.text("kind").value_or("info");
            // Only whether cancelButtonLabel is present matters; its text is not used, and GTK's
            // stock OK/Cancel labels are shown.
            bool ask = args.text("cancelButtonLabel").has_value();
            GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
            // Answered from a fresh turn of the loop, so the bridge call that
            // asked is not held inside the dialog's own loop.
            post_to_main([this, r, message, title, type, ask] {
                // The answer is true only for OK, so a box with just OK still answers false if it
                // is closed some other way.
                int resp = run_message_box(main_window ? GTK_WINDOW(main_window) : nullptr, type,
                                           ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, title, message);
                r(true, resp == GTK_RESPONSE_OK);
            });
        });
    }

    if (features.opener) {
        b.add_feature("plugin:opener|open_url", [this](const IpcRequest& q, Reply r) {
            // The scope check and the launch failure give different error texts, so the page can
            // tell a refused address from one that could not be opened.
            auto url = FeatureArgs(q.args, "open_url").required_text("url");
            if (!context.permissions.opener_allows(url)) return r(false, "Not allowed to open url " + url);
            if (!open_url_externally(url)) return r(false, "Failed to open url");
            r(true, nullptr);
        });
        b.add_feature("plugin:opener|reveal_item_in_dir", [](const IpcRequest& q, Reply r) {
            FeatureArgs args(q.args, "reveal_item_in_dir");
            std::vector<std::string> paths;
            // "path" and "paths" may both be given; their contents are combined, with "path"
            // first.
            if (auto p = args.text("path")) paths.push_back(*p);
            for (auto& p : args.texts("paths")) paths.push_back(std::move(p));
            if (paths.empty()) args.fail("path", "missing");
            // The desktop's file manager shows the items selected; without one,
            // the containing folder opens with the default program.
            GVariantBuilder uris;
            g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
            for (auto& p : paths) {
                char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
                // Paths that cannot be turned into file URIs are left out of the request and not
                // reported.
                if (uri) g_variant_builder_add(&uris, "s", uri);
                g_free(uri);
            }
            GError* err = nullptr;
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
            GVariant* res = nullptr;
            if (bus) {
                // Asks the session's file manager to show the items, passing an empty startup id
                // and waiting up to 3000 ms.
                res = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  3000, nullptr, &err);
                g_object_unref(bus);
            } else {
                // The builder was never passed to g_variant_new, so it must be cleared here.
                g_variant_builder_clear(&uris);
            }
            // The error is cleared so that the fallback below reports only its own failure.
            g_clear_error(&err);
            if (res) {
                g_variant_unref(res);
                return r(true, nullptr);
            }
            // The fallback opens only the first path's folder: ["/home/u/a.txt", "/tmp/b"] opens
            // "/home/u".
            char* dir = g_path_get_dirname(paths.front().c_str());
            char* uri = g_filename_to_uri(dir, nullptr, nullptr);
            bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &err);
            std::string why = err ? err->message : "cannot open the folder";
            g_clear_error(&err);
            g_free(uri);
            g_free(dir);
            if (ok) r(true, nullptr);
            else r(false, why);
        });
    }

    if (features.process) {
        b.add_feature("plugin:process|restart", [this](const IpcRequest&, Reply r) {
            // Posted to a fresh turn of the loop, so the restart does not happen inside the bridge
            // call that asked for it.
            post_to_main([this, r] {
                // The window state is saved first, so the restarted process reopens with the
                // current geometry.
                save_window_state();
                auto st = restart_process();  // returns only on failure
                // Reached only if the restart failed; the page gets the error message.
                r(false, st.error().message());
            });
        });
    }

    if (features.window_state) {
        // Answers the bare file name, not the full path from window_state_file.
        b.add_feature("plugin:window-state|filename", [](const IpcRequest&, Reply r) { r(true, kWindowStateFile); });
        b.add_feature("plugin:window-state|save_window_state", [this](const IpcRequest&, Reply r) {
            save_window_state();
            r(true, nullptr);
        });
        b.add_feature("plugin:window-state|restore_state", [this](const IpcRequest& q, Reply r) {
            auto label = FeatureArgs(q.args, "restore_state").text("label").value_or("main");
            auto states = load_window_states(window_state_file());
            // Only label "main" with a stored entry is applied. Any other label, or no stored
            // entry, still answers success and changes nothing.
            if (label == "main" && main_window && states.count("main")) apply_window_state(states["main"]);
            r(true, nullptr);
        });
    }

    if (features.updater) {
        // The same extra root the order service client trusts (tests point
        // both at loopback servers with throw-away certificates); the system's
        // roots stay trusted beside it.
        HttpOptions http;
        // An empty ZV_EXTRA_CA counts as unset.
        if (const char* ca = std::getenv("ZV_EXTRA_CA"); ca && *ca) http.ca_file = ca;
        Updater u(context.config.updater, context.product.version, process_executable(), std::move(http));
        // The updater's messages reach the page through push_to_page, which may be called from any
        // thread, so they can come from the updater's own threads.
        updater = std::make_shared<UpdaterFeature>(std::move(u), [this](Json m) { push_to_page(m); });
        // The updater registers its own commands on the bridge after it has been created here.
        updater->register_into(b);
    }
}

}  // namespace zv::gtk
