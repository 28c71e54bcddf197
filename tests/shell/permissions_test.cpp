// The page permissions and the bridge's gate: who may call what.
#include "shell/bridge.h"
#include "granted_commands.h"
#include "shell/permissions.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// This is a local request from window "main"; both labels are set alike in every request these
// tests build.
const RequestOrigin kMainLocal{true, "main", "main"};

// The names are gathered in the order p.allowed iterates them, so the comparison below also checks
// that order.
std::vector<std::string> granted_names(const ShellPermissions& p) {
    std::vector<std::string> names;
    for (const auto& [name, grants] : p.allowed) names.push_back(name);
    return names;
}

// check returns nothing when a command is allowed and the refusal text when it is not. Grants are
// per command, not per plugin: process restart passes while exit is refused. Names match exactly,
// so a change of case or a trailing space is refused.
TEST(Permissions, ExactlyTheGrantedFeatureCommandsOfWindowMain) {
    auto p = build_shell_permissions();
    EXPECT_EQ(granted_names(p), test::kGrantedCommands);
    EXPECT_TRUE(p.denied.empty());
    struct Case {
        const char* command;
        bool allowed;
    } cases[] = {
        {"plugin:updater|check", true},         {"plugin:updater|download_and_install", true},
        {"plugin:process|restart", true},       {"plugin:process|exit", false},
        {"plugin:event|listen", true},          {"plugin:event|unlisten", true},
        {"plugin:log|log", true},               {"plugin:dialog|open", true},
        {"plugin:opener|open_url", true},       {"plugin:opener|open_path", false},
        {"plugin:window|close", false},         {"plugin:window|set_size", false},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:webview|internal_toggle_devtools", true},
        {"plugin:webview|set_webview_size", false},
        {"plugin:app|app_hide", false},         {"plugin:app|version", true},
        {"plugin:fs|read_file", false},         {"plugin:shell|execute", false},
        {"plugin:window-state|save_window_state", true},
        {"plugin:UPDATER|check", false},        {"plugin:updater|check ", false},
    };
    for (auto& c : cases) {
        auto refusal = p.check(c.command, kMainLocal);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command;
        // A refusal always reads "Command <name> not allowed by ACL", with the name exactly as the
        // caller sent it.
        if (refusal) EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
}

// Window labels match whole, so "main2" gets no grant meant for "main", and a non-local page is
// refused even from window "main".
TEST(Permissions, OnlyWindowMainAndOnlyLocalPages) {
    auto p = build_shell_permissions();
    EXPECT_FALSE(p.check("plugin:updater|check", kMainLocal));
    EXPECT_EQ(p.check("plugin:updater|check", {true, "other", "other"}).value_or(""),
              "Command plugin:updater|check not allowed by ACL");
    EXPECT_EQ(p.check("plugin:updater|check", {true, "main2", "main2"}).value_or(""),
              "Command plugin:updater|check not allowed by ACL");
    // A true result here means a refusal text came back.
    EXPECT_TRUE(p.check("plugin:updater|check", {false, "main", "main"}));
    // The program's own commands carry no permission data: local pages pass,
    // any other page is refused.
    EXPECT_FALSE(p.check("get_app_version", kMainLocal));
    // The program's own commands pass for local pages and get the same ACL refusal from any other
    // page.
    EXPECT_EQ(p.check("login", {false, "main", "main"}).value_or(""), "Command login not allowed by ACL");
}

TEST(Permissions, OpenerScope) {
    auto p = build_shell_permissions();
    for (const char* ok : {"https://example.org/a?b", "http://x", "mailto:lab@example.org", "tel:+48123"})
        EXPECT_TRUE(p.opener_allows(ok)) << ok;
    for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "zv://localhost/", "HTTPS://x",
                           "smb://host/share", " https://x"})
        EXPECT_FALSE(p.opener_allows(no)) << no;
}

// glob_match(pattern, text) must cover the whole text, and "*" matches any run of characters,
// including none. "a*b*c" fails on "axxbyy" because nothing is left to match the final c.
TEST(Permissions, GlobMatch) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mainx"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
}

// The bridge's gate with a recording core and one feature.
class BridgeGate : public ::testing::Test {
protected:
    // The core handler records every name it sees and answers only "get_app_version"; it returns
    // false for any other name, which the bridge reports as "Command <name> not found".
    BridgeGate()
        : bridge_(build_shell_permissions(), [this](const std::string& name, Json args, Reply reply) {
              core_calls_.push_back(name);
              if (name != "get_app_version") return false;
              (void)args;
              reply(true, "3.1.1");
              return true;
          }) {
        // One registered feature handler counts its calls and answers null; no other feature
        // command is registered in the fixture.
        bridge_.add_feature("plugin:updater|check", [this](const IpcRequest&, Reply reply) {
            ++feature_calls_;
            reply(true, nullptr);
        });
    }

    // This helper sends the command with empty object arguments and insists on exactly one reply.
    std::pair<bool, Json> call(const std::string& cmd, RequestOrigin from) {
        // The {false, "no answer"} start value makes a missing reply visible in the returned pair.
        std::pair<bool, Json> answer{false, "no answer"};
        int answers = 0;
        bridge_.handle({cmd, Json::object(), from}, [&](bool ok, Json v) {
            ++answers;
            answer = {ok, v};
        });
        EXPECT_EQ(answers, 1) << cmd;
        return answer;
    }

    Bridge bridge_;
    // Every name that reached the core is recorded here, including those the core declined.
    std::vector<std::string> core_calls_;
    int feature_calls_ = 0;
};

// Own command names match exactly: "Get_App_Version" and "getAppVersion" reach the core, which
// declines them as not found.
TEST_F(BridgeGate, OwnCommandsFromTheEmbeddedPageReachTheCore) {
    EXPECT_EQ(call("get_app_version", kMainLocal), std::make_pair(true, Json("3.1.1")));
    EXPECT_EQ(call("Get_App_Version", kMainLocal), std::make_pair(false, Json("Command Get_App_Version not found")));
    EXPECT_EQ(call("getAppVersion", kMainLocal), std::make_pair(false, Json("Command getAppVersion not found")));
}

// Refusals for a non-local page or for window "other" happen before any handler runs, so the core
// and the feature counter stay untouched.
TEST_F(BridgeGate, ForeignOriginOrWindowReachesNothing) {
    for (RequestOrigin from : {RequestOrigin{false, "main", "main"}, RequestOrigin{true, "other", "other"}}) {
        EXPECT_EQ(call("get_app_version", from), std::make_pair(false, Json("Command get_app_version not allowed by ACL")));
        EXPECT_EQ(call("login", from), std::make_pair(false, Json("Command login not allowed by ACL")));
        EXPECT_EQ(call("plugin:updater|check", from),
                  std::make_pair(false, Json("Command plugin:updater|check not allowed by ACL")));
    }
    EXPECT_TRUE(core_calls_.empty());
    EXPECT_EQ(feature_calls_, 0);
}

// A granted, registered command runs its handler once, while a refused one never reaches its
// handler.
TEST_F(BridgeGate, FeatureCommandsAreCheckedBeforeTheirHandler) {
    EXPECT_EQ(call("plugin:updater|check", kMainLocal), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(feature_calls_, 1);
    EXPECT_EQ(call("plugin:process|exit", kMainLocal),
              std::make_pair(false, Json("Command plugin:process|exit not allowed by ACL")));
    // Allowed but not provided by this shell: refused, never sent to the core.
    auto [ok, v] = call("plugin:tray|new", kMainLocal);
    // A command with no registered feature handler is answered "not implemented by this shell" and
    // is never passed to the core.
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "Command plugin:tray|new not implemented by this shell");
    EXPECT_TRUE(core_calls_.empty());
}

// Whatever a handler throws on the page's arguments becomes the call's error
// answer, given once; the bridge stays usable.
TEST_F(BridgeGate, ArgumentsOfTheWrongTypeAreAnsweredWithAnError) {
    // FeatureArgs reads "options" as an object and "directory" as an optional flag, so a null
    // directory counts as absent and gives false. A wrong type becomes "invalid args `<field>` for
    // command `open`: …".
    bridge_.add_feature("plugin:dialog|open", [](const IpcRequest& q, Reply reply) {
        FeatureArgs options = FeatureArgs(q.args, "open").object("options");
        bool directory = options.flag("directory").value_or(false);
        reply(true, directory);
    });
    // This handler replies first and then throws, so the bridge must keep the success as the
    // single answer and send no second one.
    bridge_.add_feature("plugin:dialog|message", [](const IpcRequest& q, Reply reply) {
        reply(true, nullptr);
        (void)q.args.at("message").get<std::string>();  // throws after answering
    });
    // Reading a number as a string throws from the JSON library before any reply is made, and the
    // bridge must turn that into an error answer.
    bridge_.add_feature("plugin:opener|open_url", [](const IpcRequest& q, Reply reply) {
        (void)q.args.value("url", std::string());  // a library type error
        reply(true, nullptr);
    });
    struct Case {
        const char* cmd;
        Json args;
        bool ok;
        Json answer;
    } cases[] = {
        {"plugin:dialog|open", {{"options", {{"directory", true}}}}, true, true},
        {"plugin:dialog|open", {{"options", {{"directory", nullptr}}}}, true, false},
        {"plugin:dialog|open", {{"options", "folder"}}, false,
         "invalid args `options` for command `open`: not an object"},
        {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}, false,
         "invalid args `directory` for command `open`: not a boolean"},
        {"plugin:dialog|message", {{"message", 5}}, true, nullptr},
        {"plugin:opener|open_url", {{"url", 5}}, false, nullptr},
    };
    // EXPECT_NO_THROW proves the exception from each handler stays inside handle.
    for (auto& c : cases) {
        IpcRequest request{c.cmd, c.args, kMainLocal};
        int answers = 0;
        std::pair<bool, Json> answer;
        EXPECT_NO_THROW(bridge_.handle(request, [&](bool ok, Json v) {
            ++answers;
            answer = {ok, v};
        })) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(answers, 1) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(answer.first, c.ok) << c.cmd << " " << c.args.dump();
        // A failure with a null expected answer checks only the message prefix, because the
        // library's own error text follows it.
        if (!c.answer.is_null() || c.ok) EXPECT_EQ(answer.second, c.answer) << c.cmd << " " << c.args.dump();
        else EXPECT_TRUE(answer.second.get<std::string>().starts_with("invalid args for command `plugin:opener|open_url`"))
            << answer.second.dump();
    }
    // After every throwing handler, an ordinary call must still be answered normally.
    EXPECT_EQ(call("get_app_version", kMainLocal), std::make_pair(true, Json("3.1.1")));
}

// parse_ipc_body needs an object with a string "cmd". "args" may be left out, but when present it
// must be an object.
TEST(IpcBody, ParsesOnlyWellFormedCalls) {
    auto r = parse_ipc_body(R"({"cmd":"login","args":{"login":"a","password":"b"}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, "login");
    EXPECT_EQ(r->args["login"], "a");
    EXPECT_TRUE(parse_ipc_body(R"({"cmd":"sync_now"})"));
    for (const char* bad : {"", "[]", "{", R"({"cmd":5})", R"({"args":{}})", R"({"cmd":"x","args":[1]})"})
        EXPECT_FALSE(parse_ipc_body(bad)) << bad;
    // Arguments nested past any sane depth are refused before parsing.
    const std::string deep = R"({"cmd":"update_settings","args":{"patch":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}}";
    // Nesting 100000 brackets deep is refused without being parsed.
    EXPECT_FALSE(parse_ipc_body(deep));
    // ipc_envelope wraps success as {"ok": value} and failure as {"err": value}, serialised with
    // no spaces.
    EXPECT_EQ(ipc_envelope(true, Json("3.1.1")), R"({"ok":"3.1.1"})");
    Json err = Json::object();
    err["code"] = "io";
    err["message"] = "x";
    EXPECT_EQ(ipc_envelope(false, err), R"({"err":{"code":"io","message":"x"}})");
}

// message_for gives nothing while an event has no listener. Otherwise it lists the handler numbers
// in the order they were registered, next to the event name and payload under "record".
TEST(EventHubTest, DeliversToListenersOnlyUntilUnlistened) {
    EventHub hub;
    EXPECT_FALSE(hub.message_for("queue-updated", Json::object()));
    auto a = hub.listen("queue-updated", 7);
    hub.listen("queue-updated", 9);
    hub.listen("sync-status", 11);
    auto m = hub.message_for("queue-updated", Json{{"active", 1}});
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["kind"], "event");
    EXPECT_EQ((*m)["handlers"], Json::array({7, 9}));
    EXPECT_EQ((*m)["record"]["event"], "queue-updated");
    EXPECT_EQ((*m)["record"]["payload"]["active"], 1);
    // unlisten takes the value that listen returned for handler 7, which leaves only handler 9.
    hub.unlisten("queue-updated", a);
    EXPECT_EQ((*hub.message_for("queue-updated", nullptr))["handlers"], Json::array({9}));
    // clear removes the listeners of every event, not just one.
    hub.clear();
    EXPECT_FALSE(hub.message_for("queue-updated", nullptr));
    EXPECT_FALSE(hub.message_for("sync-status", nullptr));
}

// channel_id accepts only a string of "__CHANNEL__:" followed by digits. An empty number, trailing
// letters, a bare JSON number, plain digits without the prefix, and a 23-digit value too large for
// 64 bits are all refused.
TEST(Channels, ArgumentForm) {
    EXPECT_EQ(channel_id("__CHANNEL__:12"), 12);
    for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:1x"), Json(12), Json("12"),
                     Json("__CHANNEL__:99999999999999999999999")})
        EXPECT_FALSE(channel_id(bad)) << bad.dump();
}

}  // namespace
}  // namespace zv
