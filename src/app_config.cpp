/*
 * Builds the configuration compiled into the program: build_context fills AppConfig and
 * ProductInfo from the compiled constants and the build identity, then adds the shell permissions,
 * the asset table it is given and an icon drawn at start. Parsing the version text is the one step
 * that can fail.
 */
#include "app_config.h"

#include <algorithm>
#include <cmath>

#include "build_identity.h"


namespace zv {
namespace {

// A 32 x 32 RGBA icon drawn in code: a rounded teal square with a white "Z".
std::vector<std::uint8_t> draw_window_icon() {
    constexpr int n = 32;
    std::vector<std::uint8_t> px(n * n * 4, 0);
    // A pixel is inside when its centre lies within radius 7 of the nearest point of the square
    // [7, 25] x [7, 25]. For pixel (0, 0) the centre is 9.19 from (7, 7), so it stays transparent;
    // pixel (16, 16) is its own nearest point.
    auto inside_rounded = [](int x, int y) {
        const double r = 7.0;
        double cx = std::clamp(x + 0.5, r, n - r), cy = std::clamp(y + 0.5, r, n - r);
        return std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r;
    };
    auto on_z = [](int x, int y) {
        if (x < 8 || x > 23 || y < 8 || y > 23) return false;
        if (y <= 10 || y >= 21) return true;                 // the two bars
        // The line runs from (23, 8) to (8, 21). At y = 11 the integer division gives 45 / 13 = 3,
        // so x = 19 to 21 is drawn.
        return std::abs((23 - x) - (y - 8) * 15 / 13) <= 1;  // the diagonal
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            auto* p = &px[(y * n + x) * 4];
            // Pixels outside keep all four channels at zero, so they are fully transparent.
            if (!inside_rounded(x, y)) continue;
            bool z = on_z(x, y);
            p[0] = z ? 255 : 15;
            p[1] = z ? 255 : 118;
            p[2] = z ? 255 : 110;
            p[3] = 255;
        }
    return px;
}

}  // namespace

Json UpdaterConfig::to_json() const {
    Json j = Json::object();
    j["endpoints"] = endpoints;
    j["pubkey"] = pubkey;
    return j;
}

// The first window with the label wins, and nullptr means none matched. The pointer aims into
// windows, so it is valid only while that vector is unchanged.
const WindowSpec* AppConfig::window(std::string_view label) const {
    for (auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

UpdaterConfig compiled_updater_config() {
    UpdaterConfig u;
    u.endpoints = {build::updater_endpoint()};
    u.pubkey = build::updater_pubkey();
    return u;
}

Result<AppContext> build_context(AssetTable assets) {
    AppContext ctx;
    AppConfig& c = ctx.config;
    c.product_name = compiled::kProductName;
    c.version = build::version();
    c.identifier = compiled::kIdentifier;
    WindowSpec main;
    main.title = compiled::kProductName;
    c.windows = {main};
    c.csp = kContentSecurityPolicy;
#ifdef ZV_DEV_BUILD
    c.dev_url = "http://127.0.0.1:1420/";
#endif
    c.updater = compiled_updater_config();

    // The version string and the product's SemVer come from the same build text. A text that does
    // not parse ends the whole context with an error.
    auto version = SemVer::parse(build::version());
    if (!version) return AppError::other("invalid version text");
    ctx.product = {compiled::kProductName, *version, "Zelvora", "Aplikacja do pobierania zamówień z Zelvora", "zelvora_gui"};
    ctx.permissions = build_shell_permissions();
    ctx.assets = std::move(assets);
    ctx.window_icon = draw_window_icon();
    return ctx;
}

}  // namespace zv
