// What the page may ask of the shell's features. A feature command is named
// "plugin:<feature>|<command>"; the page may call exactly the commands of the
// allowed table, only from the program's own (local) pages and only from
// window "main". The program's own commands carry no permission data: they
// pass for local pages and are refused for every other page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct CommandGrant {
    bool local = true;                         // only pages the shell serves itself
    std::vector<std::string> window_patterns;  // labels of windows that may send
    std::vector<std::string> webview_patterns;
};

// Where a request comes from, as the shell saw it (not as the page says).
struct RequestOrigin {
    bool local = false;  // the embedded origin, in the top frame
    std::string window_label;
    std::string webview_label;
};

struct ShellPermissions {
    std::map<std::string, std::vector<CommandGrant>> allowed;  // byte order of full names
    std::map<std::string, std::vector<CommandGrant>> denied;
    // The opener's address scope: glob patterns over the whole address.
    std::vector<std::string> opener_allow;
    std::vector<std::string> opener_deny;

    // Nothing when the request may proceed; else the refusal text.
    std::optional<std::string> check(std::string_view command, const RequestOrigin& from) const;
    bool opener_allows(std::string_view url) const;
};

bool is_feature_command(std::string_view command);
std::string not_allowed_text(std::string_view command);

// Matches `text` against a pattern where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// The compiled-in grant of window "main" (106 feature commands, opener scope).
ShellPermissions build_shell_permissions();

}  // namespace zv
