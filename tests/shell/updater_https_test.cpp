// The whole update road over real HTTPS on loopback: manifest, package,
// signature check against the configured key, atomic replacement of the
// program file, and the progress messages the page receives. Certificates and
// keys are made at test time; nothing leaves 127.0.0.1.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "shell/bridge.h"
#include "shell/updater/minisign.h"
#include "shell/updater/updater.h"
#include "shell/updater_feature.h"
#include "shell_test_util.h"

namespace zv {
namespace {

using test::run_command;
using test::shell_quote;

// Calls a feature command as the top frame of window main does and waits
// for its answer.
std::pair<bool, Json> call_from_main(Bridge& bridge, const std::string& cmd, Json args) {
    // The promise is fulfilled from the bridge's reply callback, so the (ok, value) pair the
    // command answers with comes back to this caller through the future, even if the callback runs
    // on another thread.
    std::promise<std::pair<bool, Json>> answer;
    // The origin passed is {true, "main", "main"}, the top frame of window main, so the command is
    // checked against the shell permissions as a call from that frame.
    bridge.handle({cmd, std::move(args), {true, "main", "main"}},
                  [&](bool ok, Json v) { answer.set_value({ok, std::move(v)}); });
    auto f = answer.get_future();
    // If no reply arrives within 60 seconds, this expectation fails and names the command.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << cmd;
    return f.get();
}

// Each test gets a fresh directory holding a self-signed loopback certificate, a minisign key
// pair, a signed package and an old program file, plus an HTTPS server with four routes that runs
// on its own thread until TearDown.
class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The package signature is made by the minisign tool, so the fixture skips when the build
        // configured no path for it.
        if (std::string(ZV_MINISIGN).empty()) GTEST_SKIP() << "minisign is not installed";
        dir_ = test::fresh_dir("https");
        auto cert = dir_ / "cert.pem", key = dir_ / "key.pem";
        auto r = run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout " + shell_quote(key.string()) + " -out " +
                             shell_quote(cert.string()));
        ASSERT_EQ(r.status, 0) << r.output;
        // The certificate is self-signed, so the same file serves as the CA the updater is told to
        // trust.
        ca_file_ = cert.string();
        // -W makes a key without a password, so the signing step below runs without a prompt.
        r = run_command(std::string(ZV_MINISIGN) + " -G -W -p " + shell_quote((dir_ / "release.pub").string()) + " -s " +
                        shell_quote((dir_ / "release.key").string()));
        ASSERT_EQ(r.status, 0) << r.output;

        // 300,000 filler bytes after a short prefix; after install the program file must equal
        // these bytes exactly.
        package_ = std::string("\x7f" "ELF", 4) + "new program " + std::string(300000, 'n');
        test::write_file(dir_ / "pkg", package_);
        r = run_command(std::string(ZV_MINISIGN) + " -S -W -s " + shell_quote((dir_ / "release.key").string()) + " -m " +
                        shell_quote((dir_ / "pkg").string()));
        ASSERT_EQ(r.status, 0) << r.output;
        // The manifest carries the whole .minisig file text base64-encoded, which is what the
        // updater expects in the signature field.
        signature_ = base64_encode(test::read_file(dir_ / "pkg.minisig"));

        // The server presents the same certificate that ca_file_ points at.
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        ASSERT_TRUE(server_->is_valid());
        // Binding picks a free port; port_ must be known before set_manifest and the redirect
        // route build absolute URLs from it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The handler locks m_ because set_manifest may rewrite manifest_ from the test thread
        // while this runs on the server thread.
        server_->Get("/gui3/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lk(m_);
            res.set_content(manifest_.dump(), "application/json");
        });
        // No lock here: package_ is written only in SetUp, before the server thread starts.
        server_->Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package_, "application/octet-stream");
        });
        // A copy with one bit flipped in the middle, same length, so only the signature check can
        // tell it from the real package.
        server_->Get("/pkg-flipped", [this](const httplib::Request&, httplib::Response& res) {
            std::string b = package_;
            b[b.size() / 2] ^= 1;
            res.set_content(b, "application/octet-stream");
        });
        // Redirects to plain http on the same port; the download must refuse to follow it.
        server_->Get("/pkg-to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/pkg");
        });
        // listen_after_bind runs the accept loop on this thread; TearDown stops the server and
        // joins it.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Default offer: 3.2.0, newer than the 3.1.1 the updater is built with, pointing at the
        // good package.
        set_manifest("3.2.0", "/pkg");

        // exe_ plays the running program file that install replaces.
        exe_ = dir_ / "zelvora-gui";
        // The mode is set to 0755 so a test can check that install keeps the permission bits.
        test::write_file(exe_, old_program_);
        ::chmod(exe_.c_str(), 0755);
    }

    // Both steps are guarded because SetUp may have skipped or failed before the server or thread
    // existed; stop() ends listen_after_bind so join returns.
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    // Base URL on the port bound in SetUp.
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // Rebuilds the whole manifest under m_; the platform key is current_update_target(), so the
    // entry matches what the updater looks up.
    void set_manifest(const std::string& version, const std::string& path) {
        std::lock_guard lk(m_);
        manifest_ = Json::object();
        manifest_["version"] = version;
        manifest_["notes"] = "Nowa wersja";
        manifest_["pub_date"] = "2026-12-01T10:00:00Z";
        // The URL is absolute on base(), so it must be called after port_ is set.
        manifest_["platforms"][current_update_target()] = {{"signature", signature_}, {"url", base() + path}};
    }

    // Builds an updater that believes it is 3.1.1 running from exe_, with the key read from this
    // test's release.pub; with trust_test_ca false no CA file is set, so the self-signed
    // certificate has nothing vouching for it.
    Updater updater(bool trust_test_ca = true) const {
        // The configured key is the base64 of the whole .pub file text.
        UpdaterConfig config{{base() + "/gui3/latest.json"}, base64_encode(test::read_file(dir_ / "release.pub"))};
        HttpOptions http;
        if (trust_test_ca) http.ca_file = ca_file_;
        return Updater(config, *SemVer::parse("3.1.1"), exe_, http);
    }

    std::filesystem::path dir_, exe_;
    std::string ca_file_, package_, signature_;
    // Kept constant so tests can check that failed downloads left the program file untouched.
    const std::string old_program_ = std::string("\x7f" "ELF", 4) + "old program";
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards manifest_ only, shared between the server thread and set_manifest.
    std::mutex m_;
    Json manifest_;
};

// The full road: check, download with progress callbacks, install, then file contents, mode and
// leftovers.
TEST_F(UpdateServer, ASignedPackageReplacesTheProgram) {
    auto u = updater();
    auto offer = u.check();
    ASSERT_TRUE(offer.ok()) << offer.error().message();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "3.2.0");
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    // The first callback receives the announced content length, the second each received chunk
    // size; both must total the package size.
    auto package = u.download(**offer, [&](auto len) { announced = len; }, [&](auto n) { received += n; });
    ASSERT_TRUE(package.ok()) << package.error().message();
    EXPECT_EQ(announced, package_.size());
    EXPECT_EQ(received, package_.size());
    ASSERT_TRUE(u.install(*package).ok());
    EXPECT_EQ(test::read_file(exe_), package_);
    struct stat st {};
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    // Install keeps the 0755 bits set in SetUp.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // No temporary file stays behind.
    size_t files = 0;
    // Counts directory entries whose name starts with ".zelvora" (the bool adds 0 or 1); none may
    // remain after install.
    for (auto& e : std::filesystem::directory_iterator(dir_)) files += e.path().filename().string().starts_with(".zelvora");
    EXPECT_EQ(files, 0u);
}

// Two failing downloads in turn, then a check that the program file is still the old one.
TEST_F(UpdateServer, NothingIsInstalledUnlessTheSignatureVerifiesOverHttps) {
    set_manifest("3.2.0", "/pkg-flipped");
    auto u = updater();
    auto offer = u.check();
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // Empty callbacks: progress is not needed here.
    auto flipped = u.download(**offer, {}, {});
    ASSERT_FALSE(flipped.ok());
    // The flipped package must fail at the signature check, not earlier.
    EXPECT_NE(flipped.error().message().find("does not match its signature"), std::string::npos);

    set_manifest("3.2.0", "/pkg-to-http");
    offer = u.check();
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // The redirect target is plain HTTP, so the download fails.
    EXPECT_FALSE(u.download(**offer, {}, {}).ok()) << "a redirect to plain HTTP is not followed";

    EXPECT_EQ(test::read_file(exe_), old_program_);
}

TEST_F(UpdateServer, UntrustedCertificatesAndOlderVersionsGiveNoOffer) {
    // Without the test CA, the self-signed certificate is refused and check itself returns an
    // error.
    EXPECT_FALSE(updater(/*trust_test_ca=*/false).check().ok()) << "a certificate nobody vouches for is refused";
    // The same version as the running one gives a successful check with no offer.
    set_manifest("3.1.1", "/pkg");
    auto same = updater().check();
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->has_value());
}

// What the page sees: check answers a description with a resource id;
// download_and_install reports Started, Progress and Finished on its channel,
// in order, then ends the channel and answers.
TEST_F(UpdateServer, ThePageGetsTheOfferAndOrderedProgressOnItsChannel) {
    // Pushed messages may come from another thread, so the vector is guarded by m.
    std::mutex m;
    std::vector<Json> pushed;
    auto feature = std::make_shared<UpdaterFeature>(updater(), [&](Json msg) {
        std::lock_guard lk(m);
        pushed.push_back(std::move(msg));
    });
    // A bridge with the shell's permission set; the feature registers its commands into it.
    Bridge bridge(build_shell_permissions(), {});
    feature->register_into(bridge);
    auto call = [&](const std::string& cmd, Json args) { return call_from_main(bridge, cmd, std::move(args)); };
    auto [checked, description] = call("plugin:updater|check", Json::object());
    ASSERT_TRUE(checked) << description.dump();
    EXPECT_EQ(description["version"], "3.2.0");
    EXPECT_EQ(description["currentVersion"], "3.1.1");
    EXPECT_EQ(description["body"], "Nowa wersja");
    // The rid names the held offer for the later download_and_install call.
    ASSERT_TRUE(description["rid"].is_number_integer());

    auto [installed, value] =
        call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:42"}, {"rid", description["rid"]}});
    ASSERT_TRUE(installed) << value.dump();
    EXPECT_EQ(test::read_file(exe_), package_);

    std::lock_guard lk(m);
    // At least Started, one Progress, Finished and channel-end: four messages.
    ASSERT_GE(pushed.size(), 4u);
    std::uint64_t sum = 0;
    // The loop stops before the last message, the channel-end; each earlier one must carry index
    // i, so order is checked by position.
    for (size_t i = 0; i + 1 < pushed.size(); ++i) {
        EXPECT_EQ(pushed[i]["kind"], "channel");
        EXPECT_EQ(pushed[i]["id"], 42);
        EXPECT_EQ(pushed[i]["index"], i);
        const Json& msg = pushed[i]["message"];
        if (i == 0) {
            EXPECT_EQ(msg["event"], "Started");
            EXPECT_EQ(msg["data"]["contentLength"], package_.size());
        } else if (i + 2 == pushed.size()) {
            EXPECT_EQ(msg["event"], "Finished");
        } else {
            EXPECT_EQ(msg["event"], "Progress");
            sum += msg["data"]["chunkLength"].get<std::uint64_t>();
        }
    }
    // Progress chunk lengths must add up to the full package.
    EXPECT_EQ(sum, package_.size());
    EXPECT_EQ(pushed.back()["kind"], "channel-end");
    // The channel-end index continues the numbering: it equals the count of messages before it.
    EXPECT_EQ(pushed.back()["index"], pushed.size() - 1);
}

// "download" keeps the verified package for "install"; nothing installs what
// was not downloaded and verified, and a closed update is gone.
TEST_F(UpdateServer, InstallTakesOnlyAPackageDownloadedAndVerifiedBefore) {
    // Pushed messages are discarded; only replies are checked.
    auto feature = std::make_shared<UpdaterFeature>(updater(), [](Json) {});
    Bridge bridge(build_shell_permissions(), {});
    feature->register_into(bridge);
    auto call = [&](const std::string& cmd, Json args) { return call_from_main(bridge, cmd, std::move(args)); };
    auto [ok, description] = call("plugin:updater|check", Json::object());
    ASSERT_TRUE(ok);
    Json rid = description["rid"];

    // Installing before download is refused with its own message.
    auto early = call("plugin:updater|install", {{"rid", rid}});
    EXPECT_EQ(early, std::make_pair(false, Json("updater: the update was not downloaded and verified")));
    // An unknown rid is refused.
    EXPECT_EQ(call("plugin:updater|install", {{"rid", 999}}).second, "updater: no such pending update");
    // download without a rid is refused.
    EXPECT_FALSE(call("plugin:updater|download", Json::object()).first) << "no rid";
    EXPECT_EQ(test::read_file(exe_), old_program_);

    // A verified download is kept for install but changes nothing on disk.
    EXPECT_TRUE(call("plugin:updater|download", {{"rid", rid}}).first);
    EXPECT_EQ(test::read_file(exe_), old_program_) << "download alone installs nothing";
    EXPECT_TRUE(call("plugin:updater|install", {{"rid", rid}}).first);
    EXPECT_EQ(test::read_file(exe_), package_);

    // Closing the resource drops the offer, so install with the same rid finds nothing.
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).first);
    EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}).second, "updater: no such pending update");
}

// The shell holds only the newest offer, and none once it is installed; a
// failed install keeps it for another try.
TEST_F(UpdateServer, OnlyTheNewestOfferIsHeldAndAnInstalledOneIsReleased) {
    // Counts held offers through pending_count after each step.
    auto feature = std::make_shared<UpdaterFeature>(updater(), [](Json) {});
    Bridge bridge(build_shell_permissions(), {});
    feature->register_into(bridge);
    auto call = [&](const std::string& cmd, Json args) { return call_from_main(bridge, cmd, std::move(args)); };
    auto check = [&] {
        auto [ok, description] = call("plugin:updater|check", Json::object());
        EXPECT_TRUE(ok) << description.dump();
        return description["rid"];
    };

    // The flipped package makes every install attempt fail its signature check.
    set_manifest("3.2.0", "/pkg-flipped");
    Json first = check();
    // A second check replaces the first offer rather than adding one.
    Json second = check();
    EXPECT_NE(first, second);
    EXPECT_EQ(feature->pending_count(), 1u);
    // The replaced rid is gone.
    EXPECT_EQ(call("plugin:updater|download", {{"rid", first}}).second, "updater: no such pending update");

    // Download fails verification; the offer stays held for another try.
    auto failed = call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", second}});
    EXPECT_FALSE(failed.first);
    EXPECT_EQ(feature->pending_count(), 1u) << "a failed install may be tried again";

    set_manifest("3.2.0", "/pkg");
    // A fresh check with a good package replaces the failed offer.
    Json good = check();
    auto installed = call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:8"}, {"rid", good}});
    ASSERT_TRUE(installed.first) << installed.second.dump();
    EXPECT_EQ(test::read_file(exe_), package_);
    // After a successful install no offer is held.
    EXPECT_EQ(feature->pending_count(), 0u);
}

}  // namespace
}  // namespace zv
