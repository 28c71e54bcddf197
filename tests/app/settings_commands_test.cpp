// The core's own commands through the headless host, as the page calls them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_ctx.h"
#include "config.h"
#include "db/orders_repo.h"
#include "host/headless_host.h"
#include "support/db_helpers.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "time_text.h"

namespace zv {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::ScratchDir;

constexpr const char* kDefaultsJson =
    R"({"downloadFolder":null,"autoDownload":false,"autoExtract":true,"deleteZipAfterExtract":false,)"
    R"("concurrency":3,"theme":"system","locale":"system","selectedLicenses":[],"printerName":null,)"
    R"("printingEnabled":false,"autoPrint":false})";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = dir_ / "zelvora.gui";
        host_ = std::make_unique<HeadlessHost>(data_);
        auto st = host_->start();
        ASSERT_TRUE(st.ok()) << st.error().message();
    }

    CallResult update(const Json& patch) { return host_->call("update_settings", Json{{"patch", patch}}); }

    void seed_orders(int n) {
        std::vector<ApiOrder> orders;
        for (int i = 0; i < n; ++i) {
            ApiOrder o;
            o.id = "o" + std::to_string(i);
            o.name = "Order";
            o.created_at = now_utc_str();
            o.status = "new";
            orders.push_back(o);
        }
        auto r = host_->ctx()->db.with_lock([&](sqlite3* c) { return upsert_orders(c, orders, true); });
        ASSERT_TRUE(r.ok());
    }
    std::string flags() {
        return testing::query(host_->ctx()->db, "SELECT group_concat(auto_eligible || print_eligible, ',') FROM orders")
            .at(0);
    }

    ScratchDir dir_;
    std::filesystem::path data_;
    std::unique_ptr<HeadlessHost> host_;
};

TEST_F(SettingsCommands, EmptyDataFolderGetsAMigratedDatabaseButNoSettingsFile) {
    EXPECT_TRUE(std::filesystem::exists(data_ / "zv-downloader.db"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
    RawDb raw(data_ / "zv-downloader.db");
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "3");

    auto version = host_->call("get_app_version");
    ASSERT_TRUE(version.ok);
    EXPECT_EQ(version.value, Json("3.1.1"));

    auto settings = host_->call("get_settings");
    ASSERT_TRUE(settings.ok);
    EXPECT_EQ(settings.value.dump(), kDefaultsJson);
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
}

TEST_F(SettingsCommands, UpdateWritesTheFileAndAnswersTheMergedSettings) {
    auto r = update(Json::parse(R"({"theme": "dark", "concurrency": 9, "selectedLicenses": ["7", "9"], "zoom": 1})"));
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.dump(),
              R"({"downloadFolder":null,"autoDownload":false,"autoExtract":true,"deleteZipAfterExtract":false,)"
              R"("concurrency":5,"theme":"dark","locale":"system","selectedLicenses":["7","9"],"printerName":null,)"
              R"("printingEnabled":false,"autoPrint":false})");
    EXPECT_EQ(read_file(data_ / "settings.json"),
              "{\n"
              "  \"downloadFolder\": null,\n"
              "  \"autoDownload\": false,\n"
              "  \"autoExtract\": true,\n"
              "  \"deleteZipAfterExtract\": false,\n"
              "  \"concurrency\": 5,\n"
              "  \"theme\": \"dark\",\n"
              "  \"locale\": \"system\",\n"
              "  \"selectedLicenses\": [\n"
              "    \"7\",\n"
              "    \"9\"\n"
              "  ],\n"
              "  \"printerName\": null,\n"
              "  \"printingEnabled\": false,\n"
              "  \"autoPrint\": false\n"
              "}");
    EXPECT_EQ(host_->call("get_settings").value, r.value);

    // A later start reads what was written.
    HeadlessHost again(data_);
    ASSERT_TRUE(again.start().ok());
    EXPECT_EQ(again.call("get_settings").value, r.value);
}

struct BadCall {
    const char* name;
    std::string command;
    Json args;
    Json expected_failure;
};

class SettingsCommandsBadCalls : public SettingsCommands, public ::testing::WithParamInterface<BadCall> {};

TEST_P(SettingsCommandsBadCalls, AreRejectedWithTheExactTextAndChangeNothing) {
    const auto& c = GetParam();
    auto r = host_->call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.expected_failure);
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
    EXPECT_EQ(host_->call("get_settings").value.dump(), kDefaultsJson);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCommandsBadCalls,
    ::testing::Values(
        BadCall{"patch_missing", "update_settings", Json::object(),
                Json("invalid args `patch` for command `update_settings`: command update_settings missing required key "
                     "patch")},
        BadCall{"invalid_concurrency", "update_settings", Json{{"patch", Json{{"concurrency", "3"}}}},
                Json{{"code", "other"}, {"message", "Nieprawidłowe ustawienia."}}},
        BadCall{"null_theme", "update_settings", Json{{"patch", Json{{"theme", nullptr}}}},
                Json{{"code", "other"}, {"message", "Nieprawidłowe ustawienia."}}},
        BadCall{"letter_case", "Update_Settings", Json{{"patch", nullptr}}, Json("Command Update_Settings not found")},
        BadCall{"camel_case", "updateSettings", Json{{"patch", nullptr}}, Json("Command updateSettings not found")},
        BadCall{"camel_case_get", "getSettings", Json::object(), Json("Command getSettings not found")}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SettingsCommands, NullPatchKeepsTheSettingsAndWritesTheFile) {
    auto r = update(nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), kDefaultsJson);
    EXPECT_TRUE(std::filesystem::exists(data_ / "settings.json"));
}

TEST_F(SettingsCommands, CheckFolderAnswers) {
    auto not_set = host_->call("check_folder");
    ASSERT_TRUE(not_set.ok);
    EXPECT_EQ(not_set.value.dump(), R"({"available":false,"path":null,"reason":"not_set"})");

    ASSERT_TRUE(update(Json{{"downloadFolder", ""}}).ok);
    EXPECT_EQ(host_->call("check_folder").value.dump(), R"({"available":false,"path":null,"reason":"not_set"})");

    const std::string folder = (dir_ / "downloads").string();
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(update(Json{{"downloadFolder", folder}}).ok);
    auto available = host_->call("check_folder");
    ASSERT_TRUE(available.ok);
    EXPECT_EQ(available.value, (Json{{"available", true}, {"path", folder}}));
    EXPECT_EQ(available.value.dump().find("reason"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    std::filesystem::remove(folder);
    EXPECT_EQ(host_->call("check_folder").value,
              (Json{{"available", false}, {"path", folder}, {"reason", "unavailable"}}));
}

TEST_F(SettingsCommands, SwitchingAutomationOnResetsTheMatchingFlagsOnce) {
    seed_orders(2);
    LogCapture log("zv_downloader_lib::commands::settings");

    ASSERT_TRUE(update(Json{{"printerName", "HP"}}).ok);
    EXPECT_EQ(flags(), "11,11") << "no switch, no reset";

    ASSERT_TRUE(update(Json{{"autoDownload", true}, {"autoPrint", true}}).ok);
    EXPECT_EQ(flags(), "00,00");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Auto-download włączony — baseline zresetowany do bieżącej chwili",
                                                      "Auto-druk włączony — baseline zresetowany do bieżącej chwili"}));

    testing::exec(host_->ctx()->db, "UPDATE orders SET auto_eligible = 1, print_eligible = 1");
    ASSERT_TRUE(update(Json{{"autoDownload", true}}).ok);
    EXPECT_EQ(flags(), "11,11") << "already on: no reset";
    ASSERT_TRUE(update(Json{{"autoPrint", false}}).ok);
    EXPECT_EQ(flags(), "11,11") << "switching off: no reset";
    ASSERT_TRUE(update(Json{{"autoPrint", true}}).ok);
    EXPECT_EQ(flags(), "10,10");
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(SettingsCommands, FailedResetAnswersItsErrorAndPublishesNothing) {
    seed_orders(1);
    testing::exec(host_->ctx()->db,
                  "CREATE TRIGGER refuse BEFORE UPDATE OF print_eligible ON orders BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = update(Json{{"autoDownload", true}, {"autoPrint", true}, {"theme", "dark"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, (Json{{"code", "db"}, {"message", "Błąd bazy danych: refused"}}));
    EXPECT_EQ(host_->call("get_settings").value.dump(), kDefaultsJson);
    EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
}

TEST_F(SettingsCommands, FlagsAreClearedBeforeAnyoneSeesTheSwitchOn) {
    seed_orders(3);
    // Make the clearing slow, so a reader has time to see settings published
    // too early.
    Status installed = host_->ctx()->db.with_lock([](sqlite3* c) -> Status {
        sqlite3_create_function(
            c, "slow_down", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value**) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sqlite3_result_null(ctx);
            },
            nullptr, nullptr);
        return {};
    });
    ASSERT_TRUE(installed.ok());
    testing::exec(host_->ctx()->db,
                  "CREATE TRIGGER slow AFTER UPDATE OF auto_eligible ON orders BEGIN SELECT slow_down(); END");

    std::atomic<int> early{0};
    std::atomic<int> seen_on{0};
    SettingsStore store = host_->ctx()->settings;
    Database db = host_->ctx()->db;
    std::thread watcher([&] {
        // Watches until it sees the switch on: after the answer it must be on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (settings_snapshot(store).auto_download) {
                ++seen_on;
                auto still = testing::query(db, "SELECT COUNT(*) FROM orders WHERE auto_eligible = 1").at(0);
                if (still != "0") ++early;
                break;
            }
            std::this_thread::yield();
        }
    });
    auto r = update(Json{{"autoDownload", true}});
    watcher.join();
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(seen_on.load(), 1);
    EXPECT_EQ(early.load(), 0) << "the switch was visible while old orders were still eligible";
}

}  // namespace
}  // namespace zv
