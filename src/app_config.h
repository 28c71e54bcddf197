// The configuration compiled into the program: product identity, the one
// window, the page's content-security policy, the updater's settings, the
// page permissions and the embedded interface files. Nothing of it is read
// from disk or changed at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"
#include "shell/permissions.h"
#include "shell/semver.h"

namespace zv {

// One embedded file: its path (beginning with "/") and its Brotli-compressed bytes.
struct AssetFile {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

// The embedded interface, generated at build time from the built page.
struct AssetTable {
    // Sorted by path (byte order), so lookups need no index built at start.
    std::span<const AssetFile> files;
    // "'sha256-...'" of each script file's plain bytes.
    std::vector<std::string> script_hashes;
    // HTML page path -> hash sources of its inline scripts.
    std::map<std::string, std::vector<std::string>> page_hashes;

    const AssetFile* find(std::string_view path) const;
};

// Defined by the generated source of the embedded interface.
AssetTable embedded_asset_table();

struct WindowSpec {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 1200;
    int height = 800;
    int min_width = 960;
    int min_height = 640;
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
};

struct UpdaterConfig {
    // Exactly one HTTPS address of the update manifest.
    std::vector<std::string> endpoints;
    // Base64 of a minisign public-key file (comment line and key line).
    std::string pubkey;

    Json to_json() const;
};

struct ProductInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string build_name;
};

namespace compiled {
inline constexpr const char* kProductName = "Zelvora GUI";
inline constexpr const char* kVersion = "3.1.1";
inline constexpr const char* kIdentifier = "zelvora.gui";
}  // namespace compiled
// The page's policy; the shell adds "script-src 'self'" with the script hashes
// when it serves an HTML page.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; font-src 'self'";
// The page is served from this scheme and origin.
inline constexpr const char* kAssetScheme = "zv";
inline constexpr const char* kAssetOrigin = "zv://localhost";

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    std::string csp;
    // Only development builds load the page from a local development server;
    // the product never has an address here.
    std::optional<std::string> dev_url;
    UpdaterConfig updater;

    const WindowSpec* window(std::string_view label) const;
};

// Everything the shell is built from.
struct AppContext {
    AppConfig config;
    ProductInfo product;
    ShellPermissions permissions;
    AssetTable assets;
    // 32 x 32 RGBA, 8 bits a channel, rows top to bottom.
    std::vector<std::uint8_t> window_icon;
};

// The build settings of the updater (build_identity.h).
UpdaterConfig compiled_updater_config();

// Assembles the context once at start; reads nothing from the environment or disk.
Result<AppContext> build_context(AssetTable assets);

}  // namespace zv
