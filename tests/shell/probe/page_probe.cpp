// A stand-in program for the desktop tests that need a page of their own: the
// real desktop shell serving the files of a test folder (argument 1), with a
// command table that tells the page the test's settings ("probe_port",
// "probe_folder") and the shell's feature commands ("probe_features"), and
// prints what the page reports ("probe_hit", "probe_done").
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "app_config.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/process.h"
#include "shell/updater/minisign.h"

namespace {

std::deque<std::string> g_packed;
std::deque<std::string> g_paths;
std::vector<zv::AssetFile> g_files;

std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string brotli(const std::string& plain) {
    size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(n, '\0');
    BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

std::string hash_source(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "'sha256-" + zv::base64_encode(std::string(reinterpret_cast<char*>(d), sizeof d)) + "'";
}

zv::AssetTable probe_table(const std::string& dir) {
    zv::AssetTable t;
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back("/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string plain = read(dir + name);
        if (name.ends_with(".js")) t.script_hashes.push_back(hash_source(plain));
        // The frame's one inline script, allowed by its hash like the
        // generator does for every page.
        if (auto open = plain.find("<script>"); open != std::string::npos) {
            auto start = open + std::string("<script>").size();
            t.page_hashes[name] = {hash_source(plain.substr(start, plain.find("</script>") - start))};
        }
        g_packed.push_back(brotli(plain));
        g_paths.push_back(name);
        g_files.push_back({g_paths.back(), reinterpret_cast<const unsigned char*>(g_packed.back().data()),
                           g_packed.back().size()});
    }
    t.files = g_files;  // already in path order
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    zv::remember_process_start(argc, argv);
    if (sodium_init() < 0 || argc < 2) return 2;
    const char* port_text = std::getenv("ZV_PROBE_PORT");
    std::int64_t port = port_text ? std::atoll(port_text) : 0;
    auto ctx = zv::build_context(probe_table(argv[1]));
    if (!ctx) return 2;
    // The program's policy already keeps the opaque frame from connecting to
    // the bridge; widened here so its call does reach the shell and the
    // bridge's own origin check is what must refuse it.
    ctx->config.csp = "default-src 'self' zv://localhost";

    zv::gtk::ShellBuilder builder;
    // Every stock feature, so a page can reach each command the shell answers.
    builder.logging(zv::log::Level::Info).dialogs().opener(true).window_state().process().updater();
    builder.invoke_handler([port](const zv::AppHandlePtr& app, const std::string& name, zv::Json args, zv::Responder r) {
        if (name == "probe_features") {
            auto shell = std::dynamic_pointer_cast<zv::gtk::DesktopShell>(app);
            r.resolve(shell ? zv::Json(shell->feature_commands()) : zv::Json::array());
            return true;
        }
        if (name == "probe_port") {
            r.resolve(port);
            return true;
        }
        if (name == "probe_folder") {
            const char* folder = std::getenv("ZV_PROBE_FOLDER");
            r.resolve(folder ? zv::Json(folder) : zv::Json(nullptr));
            return true;
        }
        if (name == "probe_hit") {
            std::printf("PROBE FOREIGN CALL ACCEPTED %s\n", args.dump().c_str());
            std::fflush(stdout);
            r.resolve(nullptr);
            return true;
        }
        if (name == "probe_done") {
            std::printf("PROBE DONE %s\n", args.dump().c_str());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    });
    auto shell = builder.build(std::move(*ctx));
    if (!shell) return 2;
    int status = (*shell)->run(1, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}
