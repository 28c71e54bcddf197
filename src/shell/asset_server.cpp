/*
 * Serves the application's embedded files from a path-sorted table of Brotli-compressed entries.
 * serve maps a request path to a table entry through a fixed list of candidate names, and get
 * decompresses it. content_type then picks the MIME type from the bytes and the extension. HTML
 * pages also get a Content-Security-Policy built from csp_, the table's script hashes and the
 * page's own hashes.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/csp.h"

namespace zv {

const AssetFile* AssetTable::find(std::string_view path) const {
    // lower_bound needs files sorted by path, and the equality check turns a near miss into
    // nullptr.
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const AssetFile& f, std::string_view p) { return f.path < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    uint8_t buf[4096];
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r;
    // Output comes in 4096-byte chunks until the decoder stops asking for room: a 10000-byte file
    // takes three calls, appending 4096, 4096 and 1808 bytes.
    do {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after the stream's end also count as corrupt.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string content_type(std::string_view path, std::string_view b) {
    auto ext_pos = path.rfind('.');
    std::string ext = ext_pos == std::string_view::npos ? "" : std::string(path.substr(ext_pos + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // SVG is decided by extension first; after that the byte signatures win over the extension,
    // and only unmatched content falls to the extension list, so "logo.png" without a matching
    // signature ends as application/octet-stream.
    if (ext == "svg") return "image/svg+xml";
    if (b.starts_with("wOF2")) return "font/woff2";
    if (b.starts_with("wOFF")) return "font/woff";
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (b.starts_with("GIF8")) return "image/gif";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
    const AssetFile* f = table_.find(path);
    if (!f) return std::nullopt;
    return brotli_decompress(f->data, f->size);
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view html_path) const {
    // The shared script hashes come first, then the ones listed for this page, if any.
    std::vector<std::string> out = table_.script_hashes;
    if (auto it = table_.page_hashes.find(std::string(html_path)); it != table_.page_hashes.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::optional<ServedAsset> AssetProvider::serve(std::string_view request_path) const {
    // Query and fragment never name a file.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string path(request_path);
    if (path.starts_with("/")) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // ".." never escapes anything here (the table is flat data), but such a
    // path names no file either, so it falls through to the page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    const std::string* found = nullptr;
    for (auto& c : candidates) {
        if (table_.find(c)) {
            found = &c;
            break;
        }
    }
    if (!found) return std::nullopt;
    auto bytes = get(*found);
    // A decoding failure also yields nullopt rather than an empty body.
    if (!bytes) return std::nullopt;
    ServedAsset a;
    a.resolved_path = *found;
    a.mime = content_type(*found, *bytes);
    if (found->ends_with(".html")) a.csp = policy_with_hashes(csp_, csp_hashes(*found));
    a.bytes = std::move(*bytes);
    return a;
}

}  // namespace zv
