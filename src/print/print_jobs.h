// The database jobs of printing: the automatic candidates, the printed test
// and record, and the sorting of a print request. Each runs on the blocking
// pool and holds the Database lock for its whole run.
#pragma once

#include <string>
#include <vector>

#include "db/database.h"
#include "json.h"
#include "result.h"

struct sqlite3;

namespace zv {

// The answer of "print_cards": every requested id in exactly one list, in
// the request's order (an id asked twice is listed twice).
struct PrintCardsResult {
    std::vector<std::string> queued;
    std::vector<std::string> skipped_printed;
    std::vector<std::string> skipped_unavailable;

    // {"queued":[...],"skippedPrinted":[...],"skippedUnavailable":[...]}
    Json to_json() const;
    bool operator==(const PrintCardsResult&) const = default;
};

// Orders that qualify for automatic printing: eligible, not deleted, not
// canceled, within the age limit, within the selected licences (when any)
// and never printed. In the order the database yields them.
Result<std::vector<std::string>> auto_print_candidates(sqlite3* conn, const std::vector<std::string>& licenses);
Job<std::vector<std::string>> auto_print_candidates_db(Database db, std::vector<std::string> licenses);

// True when the order's card was printed; any failure counts as not printed.
bool is_card_printed(sqlite3* conn, const std::string& order_id);
Job<bool> is_card_printed_db(Database db, std::string order_id);

Status clear_card_pdf_path(sqlite3* conn, const std::string& order_id);
Job<void> clear_card_pdf_path_db(Database db, std::string order_id);

// Records now (UTC time text) as the order's card_printed_at.
Status mark_card_printed(sqlite3* conn, const std::string& order_id);
Job<void> mark_card_printed_db(Database db, std::string order_id);

// Sorts the requested ids into queued / skipped as printed (without
// `force`) / skipped as unavailable (not stored, deleted, past the age
// limit, or a row that cannot be read). A failure for one id never stops
// the others.
PrintCardsResult classify_print_requests(sqlite3* conn, std::vector<std::string> ids, bool force);
Job<PrintCardsResult> classify_print_requests_db(Database db, std::vector<std::string> ids, bool force);

}  // namespace zv
