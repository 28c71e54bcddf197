#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "command_table.h"
#include "error.h"

using namespace std::chrono_literals;
using zv::Json;

namespace {

struct Answer {
    bool ok;
    Json value;
};

// Calls through the table and waits for the one answer; counts extra answers.
// `responder` (when given) expires once every copy of the responder is gone,
// that is, once no further answer can come.
Answer call(const std::string& name, Json args, std::atomic<int>* answers = nullptr,
            std::weak_ptr<void>* responder = nullptr) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    auto once = std::make_shared<std::atomic<bool>>(false);
    if (responder) *responder = once;
    zv::Responder r{[p, once, answers](Json v) {
                        if (answers) ++*answers;
                        if (!once->exchange(true)) p->set_value({true, std::move(v)});
                    },
                    [p, once, answers](Json v) {
                        if (answers) ++*answers;
                        if (!once->exchange(true)) p->set_value({false, std::move(v)});
                    }};
    if (!zv::dispatch_command(nullptr, name, std::move(args), std::move(r)))
        return {false, Json(zv::command_not_found_text(name))};
    if (f.wait_for(10s) != std::future_status::ready) return {false, Json("timeout")};
    return f.get();
}

class CommandTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zv::register_command("enqueue_downloads", zv::Runs::Task, [](zv::CommandCall& c) -> zv::Result<Json> {
            auto ids = c.args.texts("orderIds");
            bool force = c.args.boolean("force");
            return Json{{"n", ids.size()}, {"force", force}};
        });
        zv::register_command("cancel_download", zv::Runs::Task, [](zv::CommandCall& c) -> zv::Result<Json> {
            auto cart = c.args.opt_integer("cart");
            return cart ? Json(*cart) : Json(nullptr);
        });
        zv::register_command("get_app_version", zv::Runs::Main,
                             [](zv::CommandCall&) -> zv::Result<Json> { return Json("3.1.1"); });
        zv::register_command("sync_now", zv::Runs::Task,
                             [](zv::CommandCall&) -> zv::Result<Json> { return zv::AppError::throttled(3600); });
        zv::register_command("logout", zv::Runs::Task,
                             [](zv::CommandCall&) -> zv::Result<Json> { throw std::runtime_error("boom"); });
    }
};

}  // namespace

TEST_F(CommandTable, TheCommandNames) {
    const std::vector<std::string_view> expected = {
        "get_app_version", "get_settings", "update_settings", "check_folder", "login", "logout",
        "restore_session", "sync_now", "list_orders", "get_licenses", "get_order_statuses",
        "set_order_status", "set_orders_status", "enqueue_downloads", "enqueue_backlog",
        "count_pending_backlog", "retry_file", "open_download_folder", "open_order_folder",
        "get_queue_state", "pause_queue", "resume_queue", "cancel_download", "get_printers",
        "print_cards", "open_summary_pdf", "fetch_summary_pdf"};
    EXPECT_EQ(zv::command_names(), expected);
}

TEST_F(CommandTable, UnknownAndMiscasedNamesAreNotFound) {
    for (const char* name : {"nope", "Get_App_Version", "getAppVersion", "print_cards_", "login"}) {
        auto a = call(name, Json::object());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, Json(std::string("Command ") + name + " not found")) << name;
    }
}

TEST_F(CommandTable, MainCommandAnswersBeforeDispatchReturns) {
    bool answered = false;
    zv::Responder r{[&](Json v) { answered = (v == Json("3.1.1")); }, [](Json) {}};
    EXPECT_TRUE(zv::dispatch_command(nullptr, "get_app_version", Json::object(), r));
    EXPECT_TRUE(answered);
}

TEST_F(CommandTable, BadArgumentsGiveTheInvalidArgsText) {
    struct Case {
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        {Json{{"orderIds", Json::array({"a"})}},
         "invalid args `force` for command `enqueue_downloads`: command enqueue_downloads missing required key force"},
        {Json{{"orderIds", Json::array({"a"})}, {"force", 1}},
         "invalid args `force` for command `enqueue_downloads`: invalid type: integer `1`, expected a boolean"},
        {Json{{"orderIds", "a"}, {"force", true}},
         "invalid args `orderIds` for command `enqueue_downloads`: invalid type: string \"a\", expected a sequence"},
        {Json{{"orderIds", Json::array({1})}, {"force", true}},
         "invalid args `orderIds` for command `enqueue_downloads`: invalid type: integer `1`, expected a string"},
        {Json::array(),
         "invalid args `orderIds` for command `enqueue_downloads`: command enqueue_downloads missing required key "
         "orderIds"},
        // Values are named as every strict reader of the program names them.
        {Json{{"orderIds", Json::array({"a"})}, {"force", 2.0}},
         "invalid args `force` for command `enqueue_downloads`: invalid type: floating point `2.0`, expected a boolean"},
        {Json{{"orderIds", Json::array({"a"})}, {"force", 1e15}},
         "invalid args `force` for command `enqueue_downloads`: invalid type: floating point `1000000000000000.0`, "
         "expected a boolean"},
        {Json{{"orderIds", Json::array({"a"})}, {"force", 1.5e-7}},
         "invalid args `force` for command `enqueue_downloads`: invalid type: floating point `1.5e-7`, expected a "
         "boolean"},
        {Json{{"orderIds", Json::array({"a"})}, {"force", "tak\t\"\u0001ł"}},
         "invalid args `force` for command `enqueue_downloads`: invalid type: string \"tak\\t\\\"\\u{1}ł\", "
         "expected a boolean"},
    };
    for (const auto& c : cases) {
        auto a = call("enqueue_downloads", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, Json(c.expected)) << c.args.dump();
    }
    auto ok = call("enqueue_downloads", Json{{"orderIds", Json::array({"a", "b"})}, {"force", false}});
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.value["n"], 2);
}

TEST_F(CommandTable, OptionalIntegerMissingNullOrValue) {
    EXPECT_EQ(call("cancel_download", Json{{"orderId", "x"}}).value, Json(nullptr));
    EXPECT_EQ(call("cancel_download", Json{{"orderId", "x"}, {"cart", nullptr}}).value, Json(nullptr));
    EXPECT_EQ(call("cancel_download", Json{{"orderId", "x"}, {"cart", 2}}).value, Json(2));
    auto big = call("cancel_download", Json{{"cart", 18446744073709551615ull}});
    EXPECT_EQ(big.value, Json("invalid args `cart` for command `cancel_download`: invalid value: integer "
                              "`18446744073709551615`, expected i64"));
}

TEST_F(CommandTable, ErrorsAnswerTheErrorObjectAndThrowsAnswerOnce) {
    auto t = call("sync_now", Json::object());
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.value.dump(),
              R"({"code":"throttled","message":"Limit prób pobierania tego pliku został przekroczony.","retryAfter":3600})");
    std::atomic<int> answers{0};
    std::weak_ptr<void> responder;
    auto b = call("logout", Json::object(), &answers, &responder);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.value["code"], "other");
    // Once the responder is gone no answer can follow.
    for (int i = 0; i < 2000 && !responder.expired(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(responder.expired()) << "the call still holds its responder";
    EXPECT_EQ(answers.load(), 1);
}

TEST(AppError, JsonFormsAndTexts) {
    EXPECT_EQ(zv::AppError::auth_expired().to_json().dump(),
              R"({"code":"auth_expired","message":"Sesja wygasła. Zaloguj się ponownie."})");
    EXPECT_EQ(zv::AppError::other("").to_json().dump(), R"({"code":"other","message":""})");
    EXPECT_EQ(zv::AppError::folder_unavailable("nie wybrano folderu").message(),
              "Folder pobierania jest niedostępny: nie wybrano folderu");
    EXPECT_EQ(zv::AppError::db(1, "no such table").message(), "Błąd bazy danych: no such table");
    EXPECT_EQ(zv::AppError::http("timeout").message(), "Błąd połączenia: timeout");
    EXPECT_EQ(zv::AppError::throttled(5).debug_fmt(), "Throttled { retry_after_secs: 5 }");
    EXPECT_FALSE(zv::AppError::api("x").source().has_value());
    EXPECT_EQ(zv::AppError::io("gone").source().value(), "gone");
}
