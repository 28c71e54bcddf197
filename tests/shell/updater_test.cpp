// The updater's decisions short of the network: which offer a manifest makes,
// that only HTTPS is ever fetched, and how a verified package replaces the
// program.
#include <sys/stat.h>

#include "shell/semver.h"
#include "shell/updater/updater.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// The running version every manifest is compared with.
const SemVer kRunning = *SemVer::parse("3.1.1");

// The signature field is copied into the offer without being verified, so any value works here.
Json manifest(const std::string& version, const std::string& url = "https://dl.example/zelvora-gui-3.2.0") {
    Json m = Json::object();
    m["version"] = version;
    m["notes"] = "Poprawki";
    m["pub_date"] = "2026-12-01T10:00:00Z";
    m["platforms"][current_update_target()] = {{"signature", "c2ln"}, {"url", url}};
    return m;
}

TEST(SemVerTest, Ordering) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // sign of a <=> b
    } cases[] = {{"3.1.1", "3.1.1", 0},      {"3.1.2", "3.1.1", 1},        {"3.2.0", "3.10.0", -1},
                 {"4.0.0", "3.99.99", 1},    {"3.2.0-beta.1", "3.2.0", -1}, {"3.2.0-beta.2", "3.2.0-beta.10", -1},
                 {"3.2.0-alpha", "3.2.0-beta", -1}, {"3.2.0-1", "3.2.0-alpha", -1}, {"v3.1.1", "3.1.1", 0},
                 {"3.1.1+build.5", "3.1.1", 0}};
    for (auto& c : cases) {
        auto a = SemVer::parse(c.a), b = SemVer::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        // The three-way result is folded to -1, 0 or 1 to compare with the table.
        auto cmp = *a <=> *b;
        EXPECT_EQ(cmp < 0 ? -1 : cmp > 0 ? 1 : 0, c.expected) << c.a << " vs " << c.b;
    }
    // Refused: empty, two or four parts, a leading zero, letters, an empty prerelease and an empty
    // dot-separated part.
    for (const char* bad : {"", "3.1", "3.1.1.1", "03.1.1", "a.b.c", "3.1.1-", "3.1.-1"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisSystem) {
    auto newer = offer_from_manifest(manifest("3.2.0"), kRunning, current_update_target());
    ASSERT_TRUE(newer.ok());
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "3.2.0");
    EXPECT_EQ((*newer)->current_version, "3.1.1");
    EXPECT_EQ((*newer)->body, "Poprawki");
    EXPECT_EQ((*newer)->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*newer)->signature, "c2ln");

    // A prerelease of the running version counts as older.
    for (const char* same_or_older : {"3.1.1", "3.1.0", "2.9.9", "3.1.1-rc.1"}) {
        auto r = offer_from_manifest(manifest(same_or_older), kRunning, current_update_target());
        ASSERT_TRUE(r.ok()) << same_or_older;
        EXPECT_FALSE(r->has_value()) << same_or_older;
    }

    // One entry for every system instead of per-system entries.
    Json flat = {{"version", "3.1.2"}, {"url", "https://dl.example/p"}, {"signature", "c2ln"}};
    auto f = offer_from_manifest(flat, kRunning, current_update_target());
    ASSERT_TRUE(f.ok() && f->has_value());
    EXPECT_EQ((*f)->url, "https://dl.example/p");
}

TEST(UpdateManifest, BrokenManifestsAndPlainHttpPackagesAreErrors) {
    Json other_system = manifest("3.2.0");
    // A manifest that lists only another system is an error, not "no offer".
    other_system["platforms"] = {{"windows-x86_64", {{"url", "https://x"}, {"signature", "s"}}}};
    Json no_version = manifest("3.2.0");
    no_version.erase("version");
    Json no_signature = manifest("3.2.0");
    no_signature["platforms"][current_update_target()].erase("signature");
    // Plain http and file package URLs are refused when the manifest is read, before any download.
    for (const Json& bad : {other_system, no_version, no_signature, manifest("three"), Json::array(),
                            manifest("3.2.0", "http://dl.example/p"), manifest("3.2.0", "file:///tmp/p")})
        EXPECT_FALSE(offer_from_manifest(bad, kRunning, current_update_target()).ok()) << bad.dump();
}

TEST(UpdateTransport, RefusesEveryAddressThatIsNotHttps) {
    // Each address is refused before connecting, including the malformed "https:/x" and the empty
    // string.
    for (const char* url : {"http://127.0.0.1:1/gui3/latest.json", "ftp://x/y", "file:///etc/hostname", "", "https:/x"}) {
        auto r = https_get(url, {});
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_NE(r.error().message().find("refusing a non-HTTPS address"), std::string::npos) << r.error().message();
    }
    // An updater with only an http endpoint fails check the same way.
    UpdaterConfig plain{{"http://127.0.0.1:1/gui3/latest.json"}, ""};
    Updater u(plain, kRunning, "/nonexistent");
    EXPECT_FALSE(u.check().ok());
}

TEST(CompiledUpdaterSettings, OneHttpsEndpointOnTheManifestPath) {
    auto c = compiled_updater_config();
    ASSERT_EQ(c.endpoints.size(), 1u);
    EXPECT_TRUE(c.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.endpoints[0].ends_with("/gui3/latest.json"));
    // The endpoint has no query string.
    EXPECT_EQ(c.endpoints[0].find('?'), std::string::npos);
    auto j = c.to_json();
    // The JSON form holds exactly endpoints and pubkey.
    EXPECT_EQ(j.size(), 2u);
    EXPECT_TRUE(j.contains("endpoints") && j.contains("pubkey"));
}

}  // namespace
}  // namespace zv
