// Deciding, without the toolkit, where a page request comes from and where
// the web view may go: the program's own origin is the only one that reaches
// the bridge or stays in the web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.h"

namespace zv {

// "scheme://host[:port]" of an absolute address; empty when it has none.
std::string origin_of(std::string_view uri);

struct PageOrigins {
    std::string embedded;                // "zv://localhost"
    std::optional<std::string> dev;      // development builds only
    bool is_local(const std::string& origin) const { return origin == embedded || (dev && origin == *dev); }
};

// Where a bridge call comes from, from what the engine says about it: the
// Origin header, else the Referer's origin (WebKit sends no Origin for a
// same-origin call on the program's scheme); the web view's top-frame address;
// the label of the sending web view. Neither header: not local.
RequestOrigin bridge_call_origin(const PageOrigins& origins, const char* origin_header, const char* referer,
                                 const char* top_frame_uri, const char* view_label);

enum class NavigationVerdict { Allow, Refuse, OpenExternally };

struct NavigationRequest {
    std::string uri;
    bool new_window = false;   // target _blank, window.open
    bool link_click = false;
    unsigned mouse_button = 0;  // 1 = main
    bool ctrl_or_shift = false;
    bool meta_or_alt = false;
};

// Only the program's own pages load in the web view. A main-button link click
// (no Meta, no Alt) to http, https, mailto or tel that targets a new window or
// is made with Ctrl or Shift goes to the system's default program instead.
NavigationVerdict decide_navigation(const PageOrigins& origins, const NavigationRequest& nav, bool opener_links);

}  // namespace zv
