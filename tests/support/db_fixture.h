// A fresh, migrated database file for one test.
#pragma once

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/db_helpers.h"
#include "support/scratch_dir.h"

namespace zv::testing {

class DbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_database(dir_ / "zv-downloader.db");
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        db_ = *opened;
    }

    // Runs `job(conn)` under the lock and hands back its Result.
    template <class F>
    auto on_conn(F job) {
        return db_.with_lock(job);
    }

    std::vector<std::string> q(const std::string& sql) { return query(db_, sql); }
    std::string q1(const std::string& sql) {
        auto rows = q(sql);
        return rows.empty() ? std::string("<no row>") : rows.front();
    }
    void x(const std::string& sql) { exec(db_, sql); }

    ScratchDir dir_;
    Database db_;
};

}  // namespace zv::testing
