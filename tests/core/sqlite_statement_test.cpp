/*
 * Tests db::Statement and db::rollback_if_open on a live connection lent by the fixture's on_conn.
 * Prepare errors and failed binds come back as Db-kind errors that carry SQLite's code and
 * SQLite's own text after a fixed prefix. Column readers return plain values and record the first
 * type or NULL mismatch, which row_status then reports. Bound text is stored as data, with quotes
 * and NUL bytes kept.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/sqlite.h"
#include "support/db_fixture.h"

namespace zv {
namespace {

class SqliteStatement : public testing::DbFixture {};

// Preparing "SELEC 1" fails, so the assignment returns early and run is never reached. The
// expected message checks that SQLite's text is appended to the fixed prefix rather than replaced
// by a generic one.
TEST_F(SqliteStatement, PrepareErrorCarriesSqlitesMessage) {
    auto r = on_conn([](sqlite3* c) -> Status {
        ZV_TRY_ASSIGN(auto s, db::Statement::prepare(c, "SELEC 1"));
        return s.run();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(r.error().db_code(), SQLITE_ERROR);
    EXPECT_EQ(r.error().message(), "Błąd bazy danych: near \"SELEC\": syntax error");
}

TEST_F(SqliteStatement, FailedBindIsReportedByTheNextStep) {
    auto r = on_conn([](sqlite3* c) -> Status {
        ZV_TRY_ASSIGN(auto s, db::Statement::prepare(c, "SELECT ?1"));
        // Index 5 does not exist in a one-parameter statement, yet bind still returns the
        // statement so the chain goes on. The SQLITE_RANGE failure is held and handed back by run,
        // which is why no bind result is checked.
        s.bind(1, std::int64_t{1}).bind(5, "no such parameter");
        return s.run();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().db_code(), SQLITE_RANGE);
    EXPECT_EQ(r.error().message(), "Błąd bazy danych: column index out of range");
}

TEST_F(SqliteStatement, ReadersCheckTypesAndNulls) {
    auto r = on_conn([](sqlite3* c) -> Result<std::string> {
        ZV_TRY_ASSIGN(auto s, db::Statement::prepare(c, "SELECT 7, NULL, 'text', ?1, ?2"));
        // An empty optional binds NULL and a filled one binds its value, so ?1 reads back as NULL
        // and ?2 as 42.
        s.bind(1, std::optional<std::string>{}).bind(2, std::optional<std::int64_t>{42});
        ZV_TRY_ASSIGN(bool row, s.step());
        if (!row) return AppError::other("no row");
        std::string out = std::to_string(s.int64(0));
        // For NULL, opt_int64 yields an empty optional and "|null" is appended; a "?" in the
        // result would show that NULL went undetected.
        out += s.opt_int64(1) ? "?" : "|null";
        out += "|" + s.text(2);
        out += s.opt_text(3) ? "?" : "|null";
        out += "|" + std::to_string(*s.opt_int64(4));
        // row_status must come after every read, because the readers cannot fail on their own and
        // only leave their mismatch behind.
        ZV_TRY(s.row_status());
        return out;
    });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, "7|null|text|null|42");

    auto mismatch = on_conn([](sqlite3* c) -> Status {
        // Column 0 holds text where an integer is read, and column 1 holds NULL where text is
        // required. Only the first problem, SQLITE_MISMATCH naming the alias cart, may be
        // reported.
        ZV_TRY_ASSIGN(auto s, db::Statement::prepare(c, "SELECT 'seven' AS cart, NULL AS name"));
        ZV_TRY(s.step());
        (void)s.int64(0);
        (void)s.text(1);  // NULL where text is required; the first problem is the one reported
        return s.row_status();
    });
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().db_code(), SQLITE_MISMATCH);
    EXPECT_NE(mismatch.error().message().find("cart"), std::string::npos) << mismatch.error().message();
}

TEST_F(SqliteStatement, TextWithNulBytesAndQuotesIsBoundAsData) {
    // The length argument keeps the embedded NUL; the plain C-string constructor would stop after
    // three bytes.
    const std::string tricky = std::string("a'b\0c", 5);
    auto r = on_conn([&](sqlite3* c) -> Result<std::string> {
        // The quote and the NUL travel as bound parameter ?2, never spliced into the SQL, so the
        // read-back must equal all five bytes.
        ZV_TRY_ASSIGN(auto ins, db::Statement::prepare(c, "INSERT INTO sync_state VALUES (?1, ?2)"));
        ins.bind(1, "k").bind(2, tricky);
        ZV_TRY(ins.run());
        ZV_TRY_ASSIGN(auto sel, db::Statement::prepare(c, "SELECT value FROM sync_state WHERE key = 'k'"));
        ZV_TRY(sel.step());
        std::string v = sel.text(0);
        ZV_TRY(sel.row_status());
        return v;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, tricky);
}

TEST_F(SqliteStatement, RollbackIfOpenEndsOnlyAnOpenTransaction) {
    Status st = on_conn([](sqlite3* c) -> Status {
        // With no transaction open the connection is in autocommit mode, and the call must leave
        // it unchanged without failing.
        db::rollback_if_open(c);  // nothing open: harmless
        ZV_TRY(db::exec(c, "BEGIN; INSERT INTO sync_state VALUES ('a', 'b');"));
        EXPECT_FALSE(sqlite3_get_autocommit(c));
        // After BEGIN, autocommit is off; rolling back restores it and drops the insert, so the
        // count afterwards is "0".
        db::rollback_if_open(c);
        EXPECT_TRUE(sqlite3_get_autocommit(c));
        return {};
    });
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(q1("SELECT COUNT(*) FROM sync_state"), "0");
}

}  // namespace
}  // namespace zv
