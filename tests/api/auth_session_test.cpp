// The session answer and the licence comparison that decides whether another
// account signed in, against a real SQLite file and a real settings.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/session.h"
#include "config.h"
#include "db/database.h"
#include "db/orders_repo.h"
#include "db/sqlite.h"
#include "log.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

TEST(AuthSession, SessionInfoReadsStrictlyAndFallsBackToDefault) {
    auto read = [](const char* data) {
        Json answer = Json::object();
        answer["status"] = true;
        if (data) answer["data"] = Json::parse(data);
        return session_info_from_verify(answer).to_json().dump();
    };
    EXPECT_EQ(read(R"({"userId":12,"licenses":[7,3],"expires":"2027-01-01","x":1})"),
              R"({"userId":12,"licenses":[7,3],"expires":"2027-01-01"})");
    EXPECT_EQ(read(R"([null,[5],null])"), R"({"userId":null,"licenses":[5],"expires":null})");
    // Anything that does not read is a valid session without licences.
    const std::string empty = R"({"userId":null,"licenses":[],"expires":null})";
    for (const char* bad : {R"({"userId":1})", R"({"licenses":null})", R"({"licenses":["7"]})",
                            R"({"userId":1.5,"licenses":[]})", R"([1,[2]])", R"("x")", "null"})
        EXPECT_EQ(read(bad), empty) << bad;
    EXPECT_EQ(read(nullptr), empty);
    EXPECT_EQ(decode_session_info(Json::parse(R"({"expires":3,"licenses":[]})")).error(),
              "invalid type: integer `3`, expected a string");
}

TEST(AuthSession, LicenceListTextSortsAsText) {
    EXPECT_EQ(licence_list_text({}), "");
    EXPECT_EQ(licence_list_text({9, 10}), "10,9");
    EXPECT_EQ(licence_list_text({5, -3, 5}), "-3,5,5");
}

class AuthReconcile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_.path();
        auto db = open_database(dir_ / "zv-downloader.db");
        ASSERT_TRUE(db.ok()) << db.error().message();
        ctx_.db = db.value();
        auto st = load_settings(dir_);
        ASSERT_TRUE(st.ok());
        ctx_.settings = st.value();
        Json patch = Json::object();
        patch["selectedLicenses"] = Json::array({"3"});
        ASSERT_TRUE(apply_settings_patch(ctx_.settings, patch).ok());
        exec("INSERT INTO orders(id,name,created_at,status,raw_json,last_seen_at) "
             "VALUES('o1','n','2026-12-01 10:00:00','new','{}','2026-12-01 10:00:00')");
        exec("INSERT INTO order_files(order_id,cart,updated_at) VALUES('o1',0,'2026-12-01 10:00:00')");
        exec("INSERT INTO local_meta(order_id,card_printed_at) VALUES('o1','2026-12-01 10:00:00')");
        exec("INSERT INTO sync_state(key,value) VALUES('initial_sync_done','1')");
    }

    void exec(const std::string& sql) {
        auto st = ctx_.db.with_lock([&](sqlite3* c) { return db::exec(c, sql); });
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    std::int64_t count(const std::string& table) {
        auto n = ctx_.db.with_lock([&](sqlite3* c) -> Result<std::int64_t> {
            ZV_TRY_ASSIGN(auto stmt, db::Statement::prepare(c, "SELECT COUNT(*) FROM " + table));
            ZV_TRY(stmt.step());
            return stmt.int64(0);
        });
        return n.ok() ? n.value() : -1;
    }
    std::optional<std::string> stored() {
        auto v = ctx_.db.with_lock([](sqlite3* c) { return get_sync_state(c, "session_licenses"); });
        return v.ok() ? v.value() : std::optional<std::string>("<error>");
    }
    void store(const std::string& text) {
        ASSERT_TRUE(ctx_.db.with_lock([&](sqlite3* c) { return set_sync_state(c, "session_licenses", text); }).ok());
    }
    std::int64_t local_rows() { return count("orders") + count("order_files") + count("local_meta"); }

    testing::ScratchDir scratch_;
    std::filesystem::path dir_;
    AppCtx ctx_;
};

TEST_F(AuthReconcile, FirstLoginStoresTheListAndKeepsData) {
    ASSERT_TRUE(reconcile_licences(ctx_, {9, 10}).ok());
    EXPECT_EQ(stored(), "10,9");
    EXPECT_EQ(local_rows(), 3);
}

TEST_F(AuthReconcile, OverlappingAccountKeepsEverything) {
    store("3,5");
    ASSERT_TRUE(reconcile_licences(ctx_, {5, 8}).ok());
    EXPECT_EQ(stored(), "5,8");
    EXPECT_EQ(local_rows(), 3);
    EXPECT_EQ(settings_snapshot(ctx_.settings).selected_licenses, std::vector<std::string>{"3"});
}

TEST_F(AuthReconcile, DisjointAccountWipesOrdersAndSelection) {
    store("3,5");
    std::vector<std::string> lines;
    int obs = log::add_observer([&](log::Level, std::string_view target, std::string_view msg) {
        if (target == "zv_downloader_lib::commands::auth") lines.emplace_back(msg);
    });
    ASSERT_TRUE(reconcile_licences(ctx_, {7}).ok());
    log::remove_observer(obs);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Rozłączne zestawy licencji — inne konto, czyszczę lokalną bazę zamówień"});
    EXPECT_EQ(local_rows(), 0);
    EXPECT_EQ(count("sync_state"), 1);  // only the new list
    EXPECT_EQ(stored(), "7");
    EXPECT_TRUE(settings_snapshot(ctx_.settings).selected_licenses.empty());
    std::ifstream f(dir_ / "settings.json");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find("\"selectedLicenses\": []"), std::string::npos) << text;
}

TEST_F(AuthReconcile, SessionWithoutLicencesNeverWipesButCountsAsDifferentLater) {
    store("3");
    ASSERT_TRUE(reconcile_licences(ctx_, {}).ok());
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(local_rows(), 3);
    ASSERT_TRUE(reconcile_licences(ctx_, {3}).ok());  // the empty piece matches no id
    EXPECT_EQ(local_rows(), 0);
    EXPECT_EQ(stored(), "3");
}

TEST_F(AuthReconcile, WipeIsAllOrNothing) {
    // The last of the four deletes fails: nothing of the earlier three stays.
    exec("CREATE TRIGGER keep_state BEFORE DELETE ON sync_state BEGIN SELECT RAISE(ABORT, 'kept'); END");
    store("3,5");
    auto st = reconcile_licences(ctx_, {7});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(local_rows(), 3);
    EXPECT_EQ(stored(), "3,5");
    EXPECT_EQ(settings_snapshot(ctx_.settings).selected_licenses, std::vector<std::string>{"3"});
    // The connection is not left inside a transaction.
    exec("DROP TRIGGER keep_state");
    ASSERT_TRUE(reconcile_licences(ctx_, {7}).ok());
    EXPECT_EQ(local_rows(), 0);
}

}  // namespace
}  // namespace zv
