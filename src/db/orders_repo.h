// The statements on orders and sync_state: writing a page of orders from the
// service, reading stored statuses, purging old orders, reading one order's
// archive names, and the sync's key-value state. Every function takes the
// locked connection and runs inside one Database job.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/types.h"
#include "db/database.h"
#include "result.h"

struct sqlite3;

namespace zv {

struct UpsertOutcome {
    std::vector<std::string> new_ids;      // had no row before this batch, in batch order
    std::vector<std::string> changed_ids;  // status, deleted_at or downloaded_at differ, in batch order
};

// What the download worker and the printing read of one order.
struct OrderArchiveInfo {
    std::string name;
    std::vector<std::int64_t> carts;  // [0] when the stored text cannot be read
    std::optional<std::string> file_name;
    std::vector<std::string> file_names;

    bool operator==(const OrderArchiveInfo&) const = default;
};

// Writes a page of orders in one transaction; nothing of a failed page stays.
// A new order gets both eligibility flags set to `eligible`; an update never
// touches them. Each order gets a pending file row per cart it lacks.
Result<UpsertOutcome> upsert_orders(sqlite3* conn, const std::vector<ApiOrder>& orders, bool eligible);

// Stored status per id; ids without a row are left out.
Result<std::map<std::string, std::string>> load_order_status_map(sqlite3* conn, const std::vector<std::string>& ids);

// Removes, in one transaction, orders created more than `days` days ago or
// marked deleted more than a day ago, with their file rows and local facts.
// Files on disk are not touched. Returns the removed ids.
Result<std::vector<std::string>> purge_old_orders(sqlite3* conn, std::int64_t days);

// Nothing when the order has no row.
Result<std::optional<OrderArchiveInfo>> load_order_files(sqlite3* conn, const std::string& order_id);

Result<std::optional<std::string>> get_sync_state(sqlite3* conn, const std::string& key);
Status set_sync_state(sqlite3* conn, const std::string& key, const std::string& value);

// Clear the automatic download / automatic printing eligibility of every
// stored order, so only orders stored later qualify.
Status reset_auto_eligible(sqlite3* conn);
Status reset_print_eligible(sqlite3* conn);

// load_order_files as one job of the blocking pool (print pass, download worker).
Job<std::optional<OrderArchiveInfo>> load_order_files_db(Database db, std::string order_id);

// The two text forms stored with an order.
std::string carts_column_text(const std::vector<std::int64_t>& carts);  // "[0]" for an empty list
std::string raw_json_column_text(const ApiOrder& order);
// The stored carts text as a list of integers; [0] when it does not read as a
// JSON array of integers.
std::vector<std::int64_t> read_carts_text(const std::string& text);

}  // namespace zv
