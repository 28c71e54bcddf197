// Where a bridge call comes from and where the web view may go.
#include "shell/page_origin.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// These are the shipped program's origins: the embedded page's origin, and no development server
// address.
const PageOrigins kProduct{"zv://localhost", std::nullopt};

TEST(PageOrigin, OriginOfAnAddress) {
    struct Case {
        const char* uri;
        const char* origin;
    } cases[] = {{"zv://localhost/", "zv://localhost"},         {"zv://localhost", "zv://localhost"},
                 {"zv://localhost/a/b?c#d", "zv://localhost"},  {"https://evil.example:8443/x", "https://evil.example:8443"},
                 {"zv://localhost.evil.example/", "zv://localhost.evil.example"},
                 {"about:blank", ""}, {"", ""}, {"://x", ""}, {"zv:///x", ""}};
    for (auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

// bridge_call_origin takes the caller's origin, its referer and the top frame's address. A call is
// local only when the origin is the product origin, or, with no origin given, the referer's origin
// is; the top frame must show that origin too. A given origin outranks the referer, so "null" or a
// foreign origin is refused even with a local referer.
TEST(PageOrigin, OnlyTheEmbeddedPageInTheTopFrameOfMainIsLocal) {
    struct Case {
        const char* origin;
        const char* referer;
        const char* top;
        bool local;
    } cases[] = {
        {nullptr, "zv://localhost/", "zv://localhost/", true},
        {nullptr, "zv://localhost/settings", "zv://localhost/settings", true},
        {"zv://localhost", nullptr, "zv://localhost/", true},
        // A document of another origin, whatever the top frame shows.
        {"https://evil.example", "zv://localhost/", "zv://localhost/", false},
        {"null", nullptr, "zv://localhost/", false},
        {nullptr, "https://evil.example/page", "zv://localhost/", false},
        {nullptr, "zv://localhost.evil.example/", "zv://localhost/", false},
        // The top frame was taken elsewhere.
        {nullptr, "zv://localhost/", "https://evil.example/", false},
        {nullptr, "zv://localhost/", nullptr, false},
        // The engine said nothing about the caller.
        {nullptr, nullptr, "zv://localhost/", false},
        // The development server is no origin of the product.
        {"http://localhost:1420", nullptr, "http://localhost:1420/", false},
    };
    // Every case passes window "main", and that label must come back unchanged whether or not the
    // call is local.
    for (auto& c : cases) {
        auto o = bridge_call_origin(kProduct, c.origin, c.referer, c.top, "main");
        EXPECT_EQ(o.local, c.local) << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-") << " "
                                    << (c.top ? c.top : "-");
        EXPECT_EQ(o.window_label, "main");
    }
    // Once a development address is listed in PageOrigins, a page served from it and shown in the
    // top frame counts as local.
    PageOrigins dev{"zv://localhost", "http://localhost:1420"};
    EXPECT_TRUE(bridge_call_origin(dev, "http://localhost:1420", nullptr, "http://localhost:1420/", "main").local);
    // A missing window label becomes an empty string rather than a failure.
    EXPECT_EQ(bridge_call_origin(kProduct, nullptr, "zv://localhost/", "zv://localhost/", nullptr).window_label, "");
}

// decide_navigation allows the program's own pages and about:blank in the current view. It opens a
// link externally only for a button-1 click that asks for a new window or holds Ctrl/Shift, on
// http, https, mailto or tel addresses. Everything else is refused: scripts, Meta/Alt clicks,
// other buttons, and any second window of the program itself.
TEST(PageNavigation, OnlyTheProgramsOwnPagesLoadAndLinksGoToTheOpener) {
    using V = NavigationVerdict;
    // The arguments are, in order: address, new-window request, user click, mouse button,
    // Ctrl/Shift held, and Meta/Alt held.
    auto nav = [](const char* uri, bool new_window, bool click, unsigned button, bool ctrl_shift, bool meta_alt) {
        return NavigationRequest{uri, new_window, click, button, ctrl_shift, meta_alt};
    };
    struct Case {
        NavigationRequest n;
        V expected;
    } cases[] = {
        {nav("zv://localhost/", false, false, 0, false, false), V::Allow},
        {nav("zv://localhost/settings", false, true, 1, false, false), V::Allow},
        {nav("about:blank", false, false, 0, false, false), V::Allow},
        // Away from the program: never inside the web view.
        {nav("https://evil.example/", false, false, 0, false, false), V::Refuse},
        {nav("https://example.org/", false, true, 1, false, false), V::Refuse},
        {nav("http://localhost:1420/", false, false, 0, false, false), V::Refuse},
        {nav("file:///etc/passwd", false, true, 1, true, false), V::Refuse},
        // Links in a new window, or with Ctrl/Shift: the system's program.
        {nav("https://example.org/", true, true, 1, false, false), V::OpenExternally},
        {nav("https://example.org/", false, true, 1, true, false), V::OpenExternally},
        {nav("mailto:lab@example.org", true, true, 1, false, false), V::OpenExternally},
        {nav("tel:+48123", false, true, 1, true, false), V::OpenExternally},
        {nav("https://example.org/", true, true, 1, false, true), V::Refuse},
        {nav("https://example.org/", true, true, 2, false, false), V::Refuse},
        {nav("https://example.org/", true, false, 0, false, false), V::Refuse},  // window.open by script
        {nav("javascript:alert(1)", true, true, 1, false, false), V::Refuse},
        // No second window, not even of the program's own page.
        {nav("zv://localhost/", true, true, 1, false, false), V::Refuse},
    };
    // Every case runs with the third argument true.
    for (auto& c : cases) EXPECT_EQ(decide_navigation(kProduct, c.n, true), c.expected) << c.n.uri;
    // With the third argument false, the same Ctrl-free new-window click that opened externally
    // above is refused.
    EXPECT_EQ(decide_navigation(kProduct, nav("https://example.org/", true, true, 1, false, false), false), V::Refuse);
}

}  // namespace
}  // namespace zv
