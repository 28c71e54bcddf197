// Start-up as it meets the order service: the start line names the API
// address taken from ZV_API_BASE, and with the "system" locale on a Polish
// system the service hears "pl" from the very first request (the loops'
// first passes included), not only after a settings change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "api/token.h"
#include "fake_service/fake_service.h"
#include "host/headless_host.h"
#include "platform/keyring.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HostStartWithService, StartLineNamesTheApiAddressAndPolishIsSpokenFromTheFirstRequest) {
    fake::FakeService service;
    service.start();
    auto keyring = std::make_shared<platform::MemoryCredentialStore>();
    platform::override_credential_store(keyring);
    struct KeyringBack {
        ~KeyringBack() { platform::override_credential_store(nullptr); }
    } keyring_back;
    const auto [jwt, refresh] = service.issue_tokens(1);
    keyring->put(token_pair_to_stored({jwt, refresh}));
    service.clear_requests();

    // A value with a trailing "/" is used as it is; paths are joined to it.
    const std::string base = service.api_base() + "/";
    ScopedEnv env;
    env.set("ZV_API_BASE", base.c_str());
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.set(var, nullptr);
    env.set("LANG", "pl_PL.UTF-8");

    testing::ScratchDir dir;
    testing::LogCapture start_log("zv_downloader_lib");
    {
        HeadlessHost host(dir.path());
        ASSERT_TRUE(host.start().ok());
        std::vector<std::string> start_lines;
        for (const auto& line : start_log.lines())
            if (line.rfind("Zelvora GUI", 0) == 0) start_lines.push_back(line);
        EXPECT_EQ(start_lines, std::vector<std::string>{"Zelvora GUI 3.1.1 — API: " + base});

        // The stored session lets the sync's first pass go out at once.
        auto idle = host.app().wait_event("sync-status", 20s, [](const Json& p) { return p["state"] == "idle"; });
        ASSERT_TRUE(idle);
        auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().path.rfind("orders/list/0/", 0), 0u) << requests.front().path;
        for (const auto& r : requests) EXPECT_EQ(r.accept_language, "pl") << r.method << " " << r.path;
    }
}

}  // namespace
}  // namespace zv
