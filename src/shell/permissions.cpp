/*
 * Implements the shell's access checks. A command name is looked up in deny and allow tables of
 * grants, and a grant matches on locality and on glob patterns over the window or webview label.
 * check consults the deny table before the allow table, so a matching deny wins, and opener_allows
 * treats its pattern lists the same way. build_shell_permissions fills the allow table from the
 * compiled-in feature list and sets the opener's address scope.
 */
#include "shell/permissions.h"

#include <utility>

namespace zv {
namespace {

// The resolved grant of window "main": the built-in features' default sets,
// the default sets of dialog, log, opener, updater and window-state, and of the
// process feature only "restart" (its exit command stays refused). Window and
// webview features give only their queries and the two toggles.
const std::pair<const char*, std::vector<const char*>> kAllowedByFeature[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
             "supports_multiple_windows", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                "title"}},
};

// Locality must equal the request's exactly, so a local grant never matches a remote page and a
// non-local grant never matches a local one; after that, any one matching window or webview
// pattern suffices, and a grant with no patterns matches nothing.
bool grant_matches(const CommandGrant& g, const RequestOrigin& from) {
    if (g.local != from.local) return false;
    for (auto& p : g.window_patterns)
        if (glob_match(p, from.window_label)) return true;
    for (auto& p : g.webview_patterns)
        if (glob_match(p, from.webview_label)) return true;
    return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& table, std::string_view command,
                       const RequestOrigin& from) {
    // The map has no transparent comparator, so the view is copied into a std::string key for the
    // lookup.
    auto it = table.find(std::string(command));
    if (it == table.end()) return false;
    for (auto& g : it->second)
        if (grant_matches(g, from)) return true;
    return false;
}

}  // namespace

bool is_feature_command(std::string_view command) { return command.starts_with("plugin:"); }

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with backtracking to the last "*".
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remember the star and where in the text its run begins, at first the empty run.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a star, let the star absorb one more character and retry the
            // rest of the pattern from just after it.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<std::string> ShellPermissions::check(std::string_view command, const RequestOrigin& from) const {
    // The program's own commands have no permission data: local pages pass,
    // any other page finds no grant.
    if (!is_feature_command(command)) {
        // Only the request's locality decides here; window and webview labels play no part.
        if (from.local) return std::nullopt;
        return not_allowed_text(command);
    }
    // Deny entries are consulted first, so a command granted in both tables is refused.
    if (any_grant_matches(denied, command, from)) return not_allowed_text(command);
    if (any_grant_matches(allowed, command, from)) return std::nullopt;
    // Feature commands absent from both tables, or present with no matching grant, are refused.
    return not_allowed_text(command);
}

// Deny patterns override allow patterns; an address matching neither is refused, so an empty allow
// list refuses everything.
bool ShellPermissions::opener_allows(std::string_view url) const {
    for (auto& d : opener_deny)
        if (glob_match(d, url)) return false;
    for (auto& a : opener_allow)
        if (glob_match(a, url)) return true;
    return false;
}

ShellPermissions build_shell_permissions() {
    ShellPermissions p;
    // Every built-in command gets this same single grant: local pages only, window label "main",
    // no webview patterns.
    const CommandGrant main_local{true, {"main"}, {}};
    for (auto& [feature, commands] : kAllowedByFeature)
        for (auto* c : commands) p.allowed[std::string("plugin:") + feature + "|" + c] = {main_local};
    // The deny table and the opener's deny list stay empty.
    p.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return p;
}

}  // namespace zv
