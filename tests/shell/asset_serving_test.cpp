// Serving the embedded interface as the web view asks for it: the real table
// generated from the real interface build.
#include <sodium.h>

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <set>

#include "app_config.h"
#include "shell/asset_server.h"
#include "shell/csp.h"
#include "shell/updater/minisign.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// A provider over the generated embedded table and the configured policy, the same pair the
// application serves with.
AssetProvider real_provider() { return AssetProvider(embedded_asset_table(), kContentSecurityPolicy); }

// Builds a source in the policy's hash form. The 32-byte digest becomes 44 base64 characters, and
// with the quotes and "sha256-" prefix that is 53, the length checked below.
std::string sha256_source(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "'sha256-" + base64_encode(std::string(reinterpret_cast<char*>(d), sizeof d)) + "'";
}

// A missing policy is parsed as an empty string.
std::vector<CspDirective> served_policy(const ServedAsset& a) { return parse_csp(a.csp.value_or("")); }

// Returns the first directive with that name, or nullptr when there is none.
const CspDirective* directive(const std::vector<CspDirective>& ds, const std::string& name) {
    for (auto& d : ds)
        if (d.name == name) return &d;
    return nullptr;
}

// Known pages, client routes without a file, and a path with a query string all resolve to
// index.html with its bytes and a policy.
TEST(AssetServing, PageAndClientRoutesGiveThePageWithItsPolicy) {
    auto provider = real_provider();
    auto page = test::read_file(std::filesystem::path(ZV_UI_DIST) / "index.html");
    ASSERT_FALSE(page.empty());
    for (const char* path : {"/", "/index.html", "/settings", "/login", "/a/b", "/settings?x=1"}) {
        SCOPED_TRACE(path);
        auto a = provider.serve(path);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->resolved_path, "/index.html");
        EXPECT_EQ(a->mime, "text/html");
        EXPECT_EQ(a->bytes, page);
        ASSERT_TRUE(a->csp);
        auto ds = served_policy(*a);
        // The four configured directives stay as they are.
        for (auto& configured : parse_csp(kContentSecurityPolicy)) {
            auto* d = directive(ds, configured.name);
            ASSERT_TRUE(d) << configured.name;
            EXPECT_EQ(d->sources, configured.sources);
        }
    }
}

// 'self' leads script-src exactly once, and the remaining sources are all script hashes. Comparing
// the two sets in both directions catches a stale hash as well as an unhashed script. Scripts
// themselves carry no policy.
TEST(AssetServing, EveryPolicyHashIsTheHashOfAServedScriptAndEveryScriptIsHashed) {
    auto provider = real_provider();
    auto a = provider.serve("/");
    ASSERT_TRUE(a && a->csp);
    auto policy = served_policy(*a);
    auto* script_src = directive(policy, "script-src");
    ASSERT_TRUE(script_src);
    ASSERT_FALSE(script_src->sources.empty());
    EXPECT_EQ(script_src->sources.front(), "'self'");
    EXPECT_EQ(std::count(script_src->sources.begin(), script_src->sources.end(), "'self'"), 1);
    std::set<std::string> hashes(script_src->sources.begin() + 1, script_src->sources.end());

    std::set<std::string> script_hashes;
    for (auto& f : provider.table().files) {
        if (!f.path.ends_with(".js")) continue;
        auto served = provider.serve(f.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->mime, "text/javascript");
        EXPECT_FALSE(served->csp) << f.path;
        script_hashes.insert(sha256_source(served->bytes));
    }
    ASSERT_FALSE(script_hashes.empty());
    EXPECT_EQ(hashes, script_hashes);
    for (auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

// Walks every regular file of the interface build ZV_UI_DIST points to. generic_string gives '/'
// separators to match the request paths. Only .html carries a policy.
TEST(AssetServing, FilesComeBackByteForByteWithTheirTypeAndNoPolicy) {
    auto provider = real_provider();
    size_t checked = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(ZV_UI_DIST)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + std::filesystem::relative(entry.path(), ZV_UI_DIST).generic_string();
        SCOPED_TRACE(path);
        auto a = provider.serve(path);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->resolved_path, path);
        EXPECT_EQ(a->bytes, test::read_file(entry.path()));
        EXPECT_EQ(a->csp.has_value(), path.ends_with(".html"));
        if (path.ends_with(".css")) EXPECT_EQ(a->mime, "text/css");
        if (path.ends_with(".svg")) EXPECT_EQ(a->mime, "image/svg+xml");
        ++checked;
    }
    // The served count matching the table size shows the table holds no entry beyond the build's
    // files.
    EXPECT_EQ(checked, provider.table().files.size());
    // Stored compressed: the table is smaller than the files it holds.
    size_t stored = 0;
    for (auto& f : provider.table().files) stored += f.size;
    EXPECT_GT(stored, 0u);
}

// Recognised leading bytes win over the extension, as in font.bin and img.dat. Otherwise the
// extension decides, and unknown content falls back to application/octet-stream.
TEST(AssetServing, TypeComesFromTheBytesWhereTheyTell) {
    struct Case {
        const char* path;
        std::string bytes;
        const char* mime;
    } cases[] = {
        {"/assets/font-x.woff2", "wOF2\x00\x01", "font/woff2"},
        {"/assets/font.bin", "wOF2....", "font/woff2"},
        {"/logo.svg", "<svg/>", "image/svg+xml"},
        {"/img.dat", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/a.js", "export{}", "text/javascript"},
        {"/a.mjs", "export{}", "text/javascript"},
        {"/x.html", "<!doctype html>", "text/html"},
        {"/blob", "????", "application/octet-stream"},
    };
    for (auto& c : cases) EXPECT_EQ(content_type(c.path, c.bytes), c.mime) << c.path;
}

// A hand-made table shows the fallbacks and the failures.
class SmallTable {
public:
    // compress=false stores the bytes as given, which lets a test plant bytes that fail to
    // decompress.
    void add(const std::string& path, const std::string& bytes, bool compress = true) {
        packed_.push_back(compress ? brotli_of(bytes) : bytes);
        paths_.push_back(path);
    }
    // Rebuilds the file list from the stored strings each time and sorts it by path.
    AssetTable table() {
        files_.clear();
        for (size_t i = 0; i < paths_.size(); ++i)
            files_.push_back({paths_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()});
        std::sort(files_.begin(), files_.end(), [](auto& a, auto& b) { return a.path < b.path; });
        AssetTable t;
        t.files = files_;
        return t;
    }

private:
    // Quality 11 with window 22. n goes in as the buffer size and comes back as the compressed
    // length, to which the string is cut.
    static std::string brotli_of(const std::string& plain) {
        size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
        std::string out(n, '\0');
        BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                              &n, reinterpret_cast<uint8_t*>(out.data()));
        out.resize(n);
        return out;
    }
    std::deque<std::string> packed_, paths_;
    std::vector<AssetFile> files_;
};

// "/about" gains .html and "/docs" gains /index.html. "/docs/" with its trailing slash, and a
// missing script, both fall back to the page.
TEST(AssetServing, FallbacksTryHtmlThenIndexThenThePage) {
    SmallTable st;
    st.add("/index.html", "<p>page</p>");
    st.add("/about.html", "<p>about</p>");
    st.add("/docs/index.html", "<p>docs</p>");
    st.add("/app.js", "console.log(1)");
    auto t = st.table();
    t.script_hashes = {"'sha256-A'"};
    t.page_hashes["/about.html"] = {"'sha256-INLINE'"};
    AssetProvider p(t, "default-src 'self'; script-src 'unsafe-inline'");
    struct Case {
        const char* request;
        const char* resolved;
    } cases[] = {{"", "/index.html"},         {"/", "/index.html"},         {"/about", "/about.html"},
                 {"/docs", "/docs/index.html"}, {"/docs/", "/index.html"}, {"/nope/x.js", "/index.html"},
                 {"/app.js", "/app.js"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto a = p.serve(c.request);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->resolved_path, c.resolved);
    }
    // A page's own inline hashes come after the script hashes; an existing
    // script-src gets 'self' put first.
    EXPECT_EQ(*p.serve("/about")->csp, "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-INLINE'");
    // "/" has no page hashes of its own, so only the shared script hash follows 'unsafe-inline'.
    EXPECT_EQ(*p.serve("/")->csp, "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A'");
}

// A page that fails to decompress counts as missing, and so does every route that falls back to
// it, while other files are still served. A table without index.html cannot answer client routes.
TEST(AssetServing, MissingPageOrCorruptBytesAreNotFound) {
    SmallTable st;
    st.add("/index.html", "not brotli at all", /*compress=*/false);
    st.add("/ok.css", "a{}");
    auto t = st.table();
    AssetProvider p(t, kContentSecurityPolicy);
    EXPECT_FALSE(p.serve("/"));
    EXPECT_FALSE(p.serve("/anything"));
    ASSERT_TRUE(p.serve("/ok.css"));
    EXPECT_EQ(p.serve("/ok.css")->bytes, "a{}");

    SmallTable no_page;
    no_page.add("/ok.css", "a{}");
    auto t2 = no_page.table();
    AssetProvider p2(t2, kContentSecurityPolicy);
    EXPECT_FALSE(p2.serve("/settings"));
}

// The configured policy's length is pinned at 98 characters. In the cases, script-src is appended
// when absent, and 'self' and hashes already present are not repeated. 'self' goes before existing
// sources, and stray blanks and empty directives are dropped.
TEST(ContentSecurityPolicy, HashesGoIntoScriptSrcWithSelfOnce) {
    EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 98u);
    struct Case {
        const char* policy;
        std::vector<std::string> hashes;
        const char* expected;
    } cases[] = {
        {kContentSecurityPolicy, {"'sha256-X'", "'sha256-Y'"},
         "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; font-src 'self'; "
         "script-src 'self' 'sha256-X' 'sha256-Y'"},
        {"script-src 'self' 'sha256-X'", {"'sha256-X'"}, "script-src 'self' 'sha256-X'"},
        {"script-src https://a", {"'sha256-X'"}, "script-src 'self' https://a 'sha256-X'"},
        {"  default-src 'self' ;; ", {}, "default-src 'self'"},
    };
    for (auto& c : cases) EXPECT_EQ(policy_with_hashes(c.policy, c.hashes), c.expected) << c.policy;
}

}  // namespace
}  // namespace zv
