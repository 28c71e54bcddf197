// The session in the credential store: start-up reading, saving, clearing,
// and the rules when the store fails (headless machine). One test runs
// against a real gnome-keyring daemon in its own D-Bus session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "api_test_support.h"
#include "platform/keyring_call.h"

namespace zv {
namespace {

using testing_api::LogCapture;

std::shared_ptr<ApiClient> client_on(std::shared_ptr<platform::CredentialStore> store) {
    ApiClientOptions o;
    o.base_url = "http://127.0.0.1:9/api";
    o.credentials = std::move(store);
    o.extra_ca_file = "";
    return ApiClient::create(o);
}

TEST(SessionStore, LoadsOnlyAReadableEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> entry;
        bool fail_read;
        std::optional<TokenPair> expected;
    };
    const Case cases[] = {
        {"object", R"({"jwt":"j","refresh_token":"r"})", false, TokenPair{"j", "r"}},
        {"array", R"(["j","r"])", false, TokenPair{"j", "r"}},
        {"no entry", std::nullopt, false, std::nullopt},
        {"garbage", "{{{", false, std::nullopt},
        {"store unavailable", R"({"jwt":"j","refresh_token":"r"})", true, std::nullopt},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto store = std::make_shared<platform::MemoryCredentialStore>();
        store->put(c.entry);
        store->fail_reads(c.fail_read);
        auto client = client_on(store);
        client->load_session();
        EXPECT_EQ(client->tokens().get(), c.expected) << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

TEST(SessionStore, FailedWriteKeepsTheSessionInMemoryAndLogsWithoutSecrets) {
    LogCapture log;
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    store->put(R"({"jwt":"old","refresh_token":"old-r"})");
    store->fail_writes(true);
    auto client = client_on(store);
    client->save_session("new.jwt.Tok3n", "new-refresh-S3cret");
    EXPECT_EQ(client->tokens().get(), (TokenPair{"new.jwt.Tok3n", "new-refresh-S3cret"}));
    EXPECT_EQ(store->peek(), R"({"jwt":"old","refresh_token":"old-r"})");
    EXPECT_EQ(log.count_containing("Nie udało się zapisać sesji w keychainie: "), 1);
    EXPECT_EQ(log.count_containing("Tok3n"), 0);
    EXPECT_EQ(log.count_containing("S3cret"), 0);
    // The next start finds the previous pair.
    auto next_run = client_on(store);
    next_run->load_session();
    EXPECT_EQ(next_run->tokens().get(), (TokenPair{"old", "old-r"}));
}

TEST(SessionStore, ClearIgnoresAFailedDelete) {
    LogCapture log;
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    auto client = client_on(store);
    client->save_session("j", "r");
    EXPECT_EQ(store->peek(), R"({"jwt":"j","refresh_token":"r"})");
    store->fail_removes(true);
    client->clear_session();
    EXPECT_FALSE(client->has_session());
    EXPECT_TRUE(log.lines().empty());
    store->fail_removes(false);
    client->clear_session();  // twice is fine
    EXPECT_FALSE(store->peek());
}

TEST(SessionStore, RenewalWriteRefusedKeepsNewPairForThisRun) {
    fake::FakeService service;
    service.start();
    LogCapture log;
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    ApiClientOptions o;
    o.base_url = service.api_base();
    o.credentials = store;
    o.extra_ca_file = "";
    auto client = ApiClient::create(o);
    auto [jwt, refresh] = service.issue_tokens(1);
    client->save_session(jwt, refresh);
    store->fail_writes(true);
    ASSERT_TRUE(client->refresh_tokens().ok());
    EXPECT_NE(client->current_jwt(), jwt);
    EXPECT_EQ(token_pair_from_stored(*store->peek()), (TokenPair{jwt, refresh}));
    EXPECT_EQ(log.count_containing("Nie udało się zapisać sesji w keychainie: "), 1);
    EXPECT_EQ(log.count_containing("JWT odświeżony"), 1);
    std::lock_guard lk(service.state().m);
    for (const auto& line : log.lines())
        for (const auto& s : service.state().secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
}

// Runs fn on a thread of its own. Unlike std::async's, the future does not
// wait for the thread when dropped, so a call that never ends is left behind
// and the test ends with its message instead of hanging.
template <class F>
auto on_own_thread(F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto answer = task.get_future();
    std::thread(std::move(task)).detach();
    return answer;
}

// A store whose read waits until the test lets it answer: a keyring that
// asks the person to unlock it first. Its waits have limits of their own, so
// a read made on the test's own thread (which can never answer it) fails
// with a message instead of hanging.
class HeldStore : public platform::MemoryCredentialStore {
public:
    static constexpr std::chrono::seconds kLimit{30};

    Result<std::optional<std::string>> read() override {
        {
            std::unique_lock lk(m_);
            reading_ = true;
            cv_.notify_all();
            if (!cv_.wait_for(lk, kLimit, [&] { return answered_; })) {
                ADD_FAILURE() << "the keyring's read was not answered within " << kLimit.count()
                              << " s: the read held the thread that was to answer it";
                return AppError::other("no answer");
            }
        }
        return MemoryCredentialStore::read();
    }
    void wait_until_reading() {
        std::unique_lock lk(m_);
        ASSERT_TRUE(cv_.wait_for(lk, kLimit, [&] { return reading_; }))
            << "the start-up read did not reach the keyring within " << kLimit.count() << " s";
    }
    void answer() {
        std::lock_guard lk(m_);
        answered_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool reading_ = false, answered_ = false;
};

TEST(SessionStore, StartUpReadDoesNotHoldTheCallerAndReadersWaitForIt) {
    auto store = std::make_shared<HeldStore>();
    store->put(R"({"jwt":"stored","refresh_token":"stored-r"})");
    auto client = client_on(store);
    client->load_session();  // returns while the keyring still asks
    store->wait_until_reading();
    EXPECT_TRUE(client->tokens().loading());
    auto asked = on_own_thread([client] { return client->has_session(); });
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a reader must wait for the stored session, not see none";
    store->answer();
    ASSERT_EQ(asked.wait_for(HeldStore::kLimit), std::future_status::ready)
        << "a reader was still waiting " << HeldStore::kLimit.count() << " s after the keyring answered";
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(client->tokens().get(), (TokenPair{"stored", "stored-r"}));
}

TEST(SessionStore, ALoginOrLogoutDuringTheStartUpReadWins) {
    // The read ends after the person set a session (or ended it): what the
    // read found is older and must not come back.
    for (bool login : {true, false}) {
        TokenSlot slot;
        slot.begin_load();
        const std::optional<TokenPair> now =
            login ? std::optional<TokenPair>(TokenPair{"fresh", "fresh-r"}) : std::nullopt;
        slot.set(now);
        EXPECT_FALSE(slot.loading());
        slot.finish_load(TokenPair{"stored", "stored-r"});
        EXPECT_EQ(slot.get(), now) << (login ? "login" : "logout");
    }
    TokenSlot slot;
    slot.begin_load();
    slot.finish_load(TokenPair{"stored", "stored-r"});
    EXPECT_EQ(slot.get(), (TokenPair{"stored", "stored-r"}));
}

// The keyring call's clock, with short limits: a call without a prompt ends
// at the call limit; an open prompt gives the person the prompt limit; after
// the prompt the call limit counts again. Where the prompt limit must not be
// what ends the call, it is long, so that a call held by it is told apart
// from one that ended in time even on a busy machine.
TEST(KeyringCall, WaitsForAPersonOnlyWhileThePromptIsOpen) {
    using namespace std::chrono;
    using platform::KeyringCallTimer;
    constexpr milliseconds kCall{300}, kShortPrompt{1500}, kLongPrompt{20000};
    // Far above every expected end, far below the long prompt limit.
    constexpr milliseconds kHeldByThePromptLimit{kLongPrompt / 2};
    // A call still waiting after this has no limit at all.
    constexpr seconds kNoLimit{30};
    struct Case {
        const char* name;
        milliseconds prompt_limit;
        bool prompt;
        milliseconds answer_after;  // prompt answered (closed) after this; <0: never
        milliseconds finish_after;  // call ends after this (from the start); <0: never
        bool finished;
        milliseconds at_least;
        bool prompting_at_end;
    };
    const Case cases[] = {
        {"no prompt, no answer: the call limit", kLongPrompt, false, milliseconds(-1), milliseconds(-1), false, kCall,
         false},
        {"prompt answered after three call limits", kLongPrompt, true, milliseconds(900), milliseconds(950), true,
         milliseconds(950), false},
        {"prompt answered, then no answer: the call limit again", kLongPrompt, true, milliseconds(600),
         milliseconds(-1), false, milliseconds(600) + kCall, false},
        {"prompt never answered: the prompt limit", kShortPrompt, true, milliseconds(-1), milliseconds(-1), false,
         kShortPrompt, true},
    };
    for (const auto& c : cases) {
        auto timer = std::make_shared<KeyringCallTimer>(kCall, c.prompt_limit);
        const auto t0 = steady_clock::now();
        std::thread call([&] {
            // The keyring's side, as a person answers it: the delays are the
            // person's, not a synchronisation.
            if (c.prompt) timer->prompt_opened();
            if (c.prompt && c.answer_after.count() >= 0) {
                std::this_thread::sleep_until(t0 + c.answer_after);
                timer->prompt_closed();
            }
            if (c.finish_after.count() >= 0) {
                std::this_thread::sleep_until(t0 + c.finish_after);
                timer->finish();
            }
        });
        auto waited = on_own_thread([timer, t0] {
            const bool finished = timer->wait();
            return std::make_pair(finished, steady_clock::now() - t0);
        });
        const bool ended = waited.wait_for(kNoLimit) == std::future_status::ready;
        call.join();
        if (!ended) {
            ADD_FAILURE() << c.name << ": the call was still waiting after " << kNoLimit.count()
                          << " s: it has no limit";
            timer->finish();
            continue;
        }
        const auto [finished, took] = waited.get();
        EXPECT_EQ(finished, c.finished) << c.name;
        EXPECT_GE(took, c.at_least) << c.name;
        if (c.prompt_limit == kLongPrompt)
            EXPECT_LT(took, kHeldByThePromptLimit) << c.name << ": held until the prompt limit";
        EXPECT_EQ(timer->prompting(), c.prompting_at_end) << c.name;
        EXPECT_EQ(timer->prompted(), c.prompt) << c.name;
    }
}

TEST(SystemKeyring, WithoutAnyKeyringTheStoreFailsInsteadOfHanging) {
    // No session bus at all: every call fails quickly.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    if (std::getenv("ZV_KEYRING_CHILD")) GTEST_SKIP() << "runs outside the keyring session";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
    auto store = platform::system_credential_store("zelvora.gui.test", "session");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = store->read();
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(store->write("x").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    auto client = client_on(store);
    client->load_session();
    EXPECT_FALSE(client->has_session());
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Runs only inside `dbus-run-session` with an unlocked gnome-keyring, started
// by RealGnomeKeyring below: save, read back by a new client, read by
// secret-tool, clear.
TEST(SystemKeyring, DISABLED_InsideSession) {
    if (!std::getenv("ZV_KEYRING_CHILD")) GTEST_SKIP() << "started by SystemKeyring.RealGnomeKeyring";
    auto store = platform::system_credential_store();
    auto client = client_on(store);
    client->clear_session();
    client->save_session("a.b.c", "refresh-1");
    auto raw = store->read();
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    ASSERT_TRUE(raw->has_value());
    EXPECT_EQ(**raw, R"({"jwt":"a.b.c","refresh_token":"refresh-1"})");

    auto next_run = client_on(platform::system_credential_store());
    next_run->load_session();
    EXPECT_EQ(next_run->tokens().get(), (TokenPair{"a.b.c", "refresh-1"}));

    // Other tools see the same entry under the service and account.
    FILE* p = ::popen("secret-tool lookup service zelvora.gui account session 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), R"({"jwt":"a.b.c","refresh_token":"refresh-1"})");

    next_run->clear_session();
    auto gone = store->read();
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(store->remove().ok()) << "deleting a missing entry is not an error";
}

TEST(SystemKeyring, RealGnomeKeyring) {
    if (std::getenv("ZV_KEYRING_CHILD")) GTEST_SKIP();
    if (std::system("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed";
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("zv-keyring-" + std::to_string(::getpid()));
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The daemon creates and unlocks a login keyring with a throw-away
    // password; its output (the control socket) is ignored.
    const std::string inner =
        "printf 'zv-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77; "
        "for i in 1 2 3 4 5 6 7 8 9 10; do "
        "  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break; sleep 0.3; done; "
        "ZV_KEYRING_CHILD=1 '" + self + "' --gtest_also_run_disabled_tests --gtest_filter=SystemKeyring.DISABLED_InsideSession";
    const std::string cmd = "HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() + "/data' " +
                            "XDG_RUNTIME_DIR='" + home.string() + "/run' timeout 60 dbus-run-session -- sh -c \"" +
                            inner + "\" > '" + home.string() + "/out.txt' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string out;
    {
        std::ifstream in(home / "out.txt");
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(home);
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "the keyring daemon could not start:\n" << out;
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace zv
