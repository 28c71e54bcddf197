/*
 * Implements the two card commands, which share one path. Each first refuses orders whose stored
 * created_at is before the age limit. It then resolves the application-data folder and asks
 * fetch_card_pdf for the card through the API client held in the app context. open_summary_pdf
 * also opens the file and records its path text in local_meta. fetch_summary_pdf only answers the
 * path. Store access runs as blocking-pool jobs that the command waits on before going on.
 */
#include "commands/summary.h"

#include "api/client.h"
#include "command_table.h"
#include "config.h"
#include "db/sqlite.h"
#include "platform/opener.h"
#include "platform/printers.h"
#include "summary/card_cache.h"

namespace zv {

namespace {

constexpr const char* kReadCreatedAt = "SELECT created_at FROM orders WHERE id = ?1";
// An upsert keyed on order_id, which SQLite only accepts when order_id has a unique index. Saving
// again for the same order overwrites card_pdf_path instead of failing, reusing ?2 in the update.
constexpr const char* kSavePdfPath =
    "INSERT INTO local_meta(order_id, card_pdf_path) VALUES(?1, ?2)\n"
    "                 ON CONFLICT(order_id) DO UPDATE SET card_pdf_path = ?2";

// A call without registered state is a programming error, so this throws logic_error rather than
// returning a Result.
AppCtx& context(CommandCall& call) {
    if (!call.ctx) throw std::logic_error("no application state registered");
    return *call.ctx;
}

// A successful result, or an error already of kind Other, passes through unchanged. Any other
// error kind is rewritten as an Other error with the same message.
Result<std::filesystem::path> data_dir_of(const AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir.ok() && dir.error().kind() != AppError::Kind::Other) return AppError::other(dir.error().message());
    return dir;
}

}  // namespace

Json SummaryPdfResult::to_json() const {
    Json j = Json::object();
    j["path"] = path;
    return j;
}

// No matching row gives an empty optional, not an error. The column is read before row_status is
// checked, and an error there ends the call.
Result<std::optional<std::string>> read_order_created_at(sqlite3* conn, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, kReadCreatedAt));
    st.bind(1, order_id);
    ZV_TRY_ASSIGN(bool row, st.step());
    if (!row) return std::optional<std::string>();
    std::string created_at = st.text(0);
    ZV_TRY(st.row_status());
    return std::optional<std::string>(std::move(created_at));
}

// order_id is moved into the lambda so the job owns it while it runs on the blocking pool.
Job<std::optional<std::string>> read_order_created_at_db(Database db, std::string order_id) {
    return db.run_blocking(
        [order_id = std::move(order_id)](sqlite3* conn) { return read_order_created_at(conn, order_id); });
}

Status save_card_pdf_path(sqlite3* conn, const std::string& order_id, const std::string& path_text) {
    ZV_TRY_ASSIGN(auto st, db::Statement::prepare(conn, kSavePdfPath));
    st.bind(1, order_id).bind(2, path_text);
    return st.run();
}

Job<void> save_card_pdf_path_db(Database db, std::string order_id, std::string path_text) {
    return db.run_blocking([order_id = std::move(order_id), path_text = std::move(path_text)](sqlite3* conn) {
        return save_card_pdf_path(conn, order_id, path_text);
    });
}

// The comparison is lexicographic on time texts, so it relies on created_at and the cutoff sharing
// one fixed-width format. An unknown order passes, and an order created exactly at the cutoff
// still passes because only strictly smaller is refused.
Status ensure_card_available(const Database& db, const std::string& order_id) {
    ZV_TRY_ASSIGN(auto created_at, read_order_created_at_db(db, order_id).wait());
    if (!created_at) return {};
    if (*created_at < order_cutoff_utc_str()) return AppError::other(kCardExpired);
    return {};
}

// The age check runs before anything is fetched, refresh is always false, and the path is saved
// only after open_path succeeds. A card that fails to open therefore stores nothing. A missing API
// client answers auth_expired, and success answers null.
Result<Json> open_summary_pdf(const AppHandle& app, AppCtx& ctx, const std::string& order_id) {
    ZV_TRY(ensure_card_available(ctx.db, order_id));
    ZV_TRY_ASSIGN(auto data_dir, data_dir_of(app));
    if (!ctx.api) return AppError::auth_expired();
    ZV_TRY_ASSIGN(auto card, fetch_card_pdf(data_dir, order_id, false, *ctx.api));
    const std::string path_text = platform::path_text(card);
    ZV_TRY(platform::open_path(card));
    ZV_TRY(save_card_pdf_path_db(ctx.db, order_id, path_text).wait());
    return Json(nullptr);
}

// Same checks as open_summary_pdf, but it passes refresh through and neither opens the file nor
// stores its path.
Result<SummaryPdfResult> fetch_summary_pdf(const AppHandle& app, AppCtx& ctx, const std::string& order_id,
                                           bool refresh) {
    ZV_TRY(ensure_card_available(ctx.db, order_id));
    ZV_TRY_ASSIGN(auto data_dir, data_dir_of(app));
    if (!ctx.api) return AppError::auth_expired();
    ZV_TRY_ASSIGN(auto card, fetch_card_pdf(data_dir, order_id, refresh, *ctx.api));
    return SummaryPdfResult{platform::path_text(card)};
}

// Both commands run as Runs::Task and read orderId as text; context(call) throws when no state was
// registered.
void register_summary_commands() {
    register_command("open_summary_pdf", Runs::Task, [](CommandCall& call) -> Result<Json> {
        const std::string order_id = call.args.text("orderId");
        return open_summary_pdf(*call.app, context(call), order_id);
    });
    register_command("fetch_summary_pdf", Runs::Task, [](CommandCall& call) -> Result<Json> {
        const std::string order_id = call.args.text("orderId");
        const bool refresh = call.args.boolean("refresh");
        ZV_TRY_ASSIGN(auto result, fetch_summary_pdf(*call.app, context(call), order_id, refresh));
        return result.to_json();
    });
}

}  // namespace zv
