/*
 * Reduces addresses to their scheme-and-host origin and uses that origin to decide whether a
 * bridge call counts as local and whether a navigation stays in the view, goes to an external
 * program or is refused.
 */
#include "shell/page_origin.h"

namespace zv {

std::string origin_of(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    auto origin = std::string(uri.substr(0, host_end));
    if (origin.size() == scheme_end + 3) return {};  // no host
    return origin;
}

RequestOrigin bridge_call_origin(const PageOrigins& origins, const char* origin_header, const char* referer,
                                 const char* top_frame_uri, const char* view_label) {
    RequestOrigin r;
    r.window_label = view_label ? view_label : "";
    r.webview_label = r.window_label;
    // A present Origin header wins even when the Referer differs; only without it does the
    // Referer's origin count.
    std::string origin = origin_header ? std::string(origin_header) : referer ? origin_of(referer) : std::string();
    // Both the sender's origin and the top frame's must be local, so a missing top-frame address
    // makes the call non-local.
    r.local = origins.is_local(origin) && top_frame_uri && origins.is_local(origin_of(top_frame_uri));
    return r;
}

NavigationVerdict decide_navigation(const PageOrigins& origins, const NavigationRequest& nav, bool opener_links) {
    // A new-window request never stays in the view, even for a local page; it falls through to the
    // external-opening test.
    if (!nav.new_window && (origins.is_local(origin_of(nav.uri)) || nav.uri == "about:blank"))
        return NavigationVerdict::Allow;
    const std::string& u = nav.uri;
    bool web_scheme = u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") ||
                      u.starts_with("tel:");
    // Opening externally also needs opener links enabled; every other case, including a plain
    // click on a web address, is refused.
    if (opener_links && nav.link_click && nav.mouse_button == 1 && !nav.meta_or_alt &&
        (nav.new_window || nav.ctrl_or_shift) && web_scheme)
        return NavigationVerdict::OpenExternally;
    return NavigationVerdict::Refuse;
}

}  // namespace zv
