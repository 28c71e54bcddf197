// Serving the embedded interface: path fallbacks, decompression per request,
// content type, and the content-security policy on every HTML answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"

namespace zv {

struct ServedAsset {
    std::string resolved_path;  // the table's path that answered ("/index.html" for a fallback)
    std::string bytes;          // plain bytes
    std::string mime;
    std::optional<std::string> csp;  // only for HTML pages
};

class AssetProvider {
public:
    AssetProvider(AssetTable table, std::string csp) : table_(std::move(table)), csp_(std::move(csp)) {}

    // The plain bytes of one table path, or nothing (missing or undecodable).
    std::optional<std::string> get(std::string_view path) const;
    // Hash sources for an HTML path: every script hash, then the page's own.
    std::vector<std::string> csp_hashes(std::string_view html_path) const;
    const AssetTable& table() const { return table_; }

    // Answers a request path of the web view: "/x" is tried as is, with
    // ".html", as "/x/index.html", then the page "/index.html". Nothing when
    // even the page is missing or the bytes do not decompress.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

private:
    AssetTable table_;
    std::string csp_;
};

// Brotli-decompresses through 4096-byte buffers; nothing for corrupt input.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// The type of a served file: from the bytes where they tell (fonts, images),
// else from the extension; SVG always by extension.
std::string content_type(std::string_view path, std::string_view bytes);

}  // namespace zv
