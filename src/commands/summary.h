// The card commands: "open_summary_pdf" (fetch the order's card if needed,
// open it in the system's PDF program, remember its path) and
// "fetch_summary_pdf" (fetch it, again when asked, and answer its path).
// Both refuse orders older than 28 days.
#pragma once

#include <optional>
#include <string>

#include "app_ctx.h"
#include "app_handle.h"
#include "db/database.h"
#include "json.h"
#include "result.h"

struct sqlite3;

namespace zv {

inline constexpr const char* kCardExpired = "Karta zamówienia nie jest już dostępna (minęło 28 dni od złożenia).";

// The answer of "fetch_summary_pdf": {"path": text}.
struct SummaryPdfResult {
    std::string path;
    Json to_json() const;
};

// The order's created_at; nothing when the store has no such order.
Result<std::optional<std::string>> read_order_created_at(sqlite3* conn, const std::string& order_id);
Job<std::optional<std::string>> read_order_created_at_db(Database db, std::string order_id);
// Remembers the path text of the card last opened for the order.
Status save_card_pdf_path(sqlite3* conn, const std::string& order_id, const std::string& path_text);
Job<void> save_card_pdf_path_db(Database db, std::string order_id, std::string path_text);

// Nothing when the card may be shown: the order is not stored, or it is not
// older than the age limit.
Status ensure_card_available(const Database& db, const std::string& order_id);

Result<Json> open_summary_pdf(const AppHandle& app, AppCtx& ctx, const std::string& order_id);
Result<SummaryPdfResult> fetch_summary_pdf(const AppHandle& app, AppCtx& ctx, const std::string& order_id,
                                           bool refresh);

void register_summary_commands();

}  // namespace zv
