// A real database file in a fresh folder, with helpers to put orders and
// file rows into it as the sync would have stored them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <random>
#include <unistd.h>
#include <string>

#include "db/database.h"
#include "db/files_repo.h"
#include "db/sqlite.h"
#include "time_text.h"

namespace zv::test {

// Builds the name from the tag, the process id and a random number below 10^9, then wipes anything
// already there. Parallel test processes and repeated calls therefore never share a folder. The
// generator is static, so it is seeded once per process.
inline std::filesystem::path fresh_dir(const std::string& tag) {
    static std::mt19937_64 rng{std::random_device{}()};
    auto dir = std::filesystem::temp_directory_path() /
               ("zv-dl-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The defaults describe a live order created an hour ago, with status new, license L1, carts "[0]"
// and a raw_json without file names or urls. Tests override only the fields they need.
struct OrderRow {
    std::string id;
    std::string name = "Zamówienie";
    std::string created_at = utc_time_text(unix_seconds_now() - 3600);
    std::optional<std::string> deleted_at;
    std::int64_t size = 1000;
    std::string status = "new";
    std::optional<std::string> downloaded_at;
    std::optional<std::string> license_id = std::string("L1");
    std::string carts = "[0]";
    std::string raw_json = R"({"file_name":null,"file_names":[],"md5":null,"url":null,"urls":[]})";
    int auto_eligible = 0;
};

class DbFixture : public ::testing::Test {
protected:
    // A failing ASSERT in SetUp stops the test before its body runs, so every test starts with an
    // open database in its own folder.
    void SetUp() override {
        dir_ = fresh_dir("db");
        auto opened = open_database(dir_ / "zv-downloader.db");
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        db_ = *opened;
    }
    void TearDown() override {
        // db_ is reset before its folder is removed. The error_code overload of remove_all reports
        // failure through ec instead of throwing, and ec is not checked.
        db_ = Database();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    template <class F>
    auto with(F f) {
        // Runs f under the database lock and returns whatever with_lock returns.
        return db_.with_lock(f);
    }

    void exec(const std::string& sql) {
        auto r = db_.with_lock([&](sqlite3* c) { return db::exec(c, sql); });
        ASSERT_TRUE(r.ok()) << r.error().message() << " in " << sql;
    }

    void add_order(const OrderRow& o) {
        // total_photos and license_name are written as NULL and print_eligible as 0, while
        // last_seen_at takes the current UTC time. The parameter numbers skip those literal
        // columns, so ?6 is status and ?12 is auto_eligible.
        auto r = db_.with_lock([&](sqlite3* c) -> Status {
            ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                                       c, "INSERT INTO orders (id, name, created_at, deleted_at, size, total_photos,"
                                          " status, downloaded_at, license_id, license_name, carts, raw_json,"
                                          " last_seen_at, auto_eligible, print_eligible) VALUES"
                                          " (?1,?2,?3,?4,?5,NULL,?6,?7,?8,NULL,?9,?10,?11,?12,0)"));
            st.bind(1, o.id).bind(2, o.name).bind(3, o.created_at).bind(4, o.deleted_at).bind(5, o.size);
            st.bind(6, o.status).bind(7, o.downloaded_at).bind(8, o.license_id).bind(9, o.carts);
            st.bind(10, o.raw_json).bind(11, utc_time_text(unix_seconds_now())).bind(12, std::int64_t{o.auto_eligible});
            return st.run();
        });
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    // A file row in a given state; `updated_at` orders the queue.
    void add_file(const std::string& order_id, std::int64_t cart, const std::string& status,
                  const std::string& updated_at = "2026-01-01 00:00:00",
                  std::optional<std::string> next_retry_at = std::nullopt, std::int64_t attempts = 0,
                  std::optional<std::string> zip_path = std::nullopt, int acked = 0,
                  std::optional<std::string> error = std::nullopt) {
        // The defaults give a row with no zip, no retry time, no attempts, not acknowledged and no
        // error, so a test sets only the state it means.
        auto r = db_.with_lock([&](sqlite3* c) -> Status {
            ZV_TRY_ASSIGN(auto st, db::Statement::prepare(
                                       c, "INSERT INTO order_files (order_id, cart, status, zip_path, attempts,"
                                          " next_retry_at, acked, error, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
            st.bind(1, order_id).bind(2, cart).bind(3, status).bind(4, zip_path).bind(5, attempts);
            st.bind(6, next_retry_at).bind(7, std::int64_t{acked}).bind(8, error).bind(9, updated_at);
            return st.run();
        });
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    OrderFile file(const std::string& order_id, std::int64_t cart) {
        // Lists every file of the order and returns the one with the given cart. A missing cart
        // records a failure and returns a default OrderFile, so the test continues.
        auto r = db_.with_lock([&](sqlite3* c) { return list_order_files(c, order_id); });
        EXPECT_TRUE(r.ok());
        for (auto& f : *r)
            if (f.cart == cart) return f;
        ADD_FAILURE() << "no file " << order_id << "/" << cart;
        return {};
    }

    std::filesystem::path dir_;
    Database db_;
};

}  // namespace zv::test
