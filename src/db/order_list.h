// The order list the interface shows, read from the local database: one page
// of orders with their files and a download state derived from them, and the
// number of all orders matching the filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/files_repo.h"
#include "json.h"
#include "result.h"

struct sqlite3;

namespace zv {

// The filters and page of the order list. The page's JSON reader belongs to
// the order commands; `licenses` is always filled from the settings.
struct ListParams {
    std::int64_t page = 0;       // below 2 means the first page
    std::int64_t page_size = 0;  // held between 1 and 200
    std::optional<std::string> status;
    std::optional<std::string> license_id;
    std::optional<std::string> search;
    bool only_not_downloaded = false;
    std::vector<std::string> licenses;  // selected licences; empty = every licence
};

struct OrderListItem {
    std::string id;
    std::string name;
    std::string created_at;
    std::string status;
    std::int64_t size = 0;
    std::optional<std::int64_t> total_photos;
    std::optional<std::string> downloaded_at;
    std::optional<std::string> license_id;
    std::optional<std::string> license_name;
    std::vector<std::int64_t> carts;
    std::vector<OrderFile> files;
    std::string download_state;
    std::optional<std::string> card_printed_at;
    bool expired = false;

    // Every key always written, absent values as null.
    Json to_json() const;
};

struct OrderListResult {
    std::vector<OrderListItem> orders;
    std::int64_t total = 0;

    // {"orders": [...], "total": n}
    Json to_json() const;
};

// One download state for an order from its files: "downloading", "extracting",
// "queued", "throttled", "failed", "done", "downloaded" or "none".
std::string derive_download_state(const std::vector<OrderFile>& files, const std::optional<std::string>& downloaded_at);

// Newest orders first (created_at, then id, both descending); deleted orders
// are never listed nor counted.
Result<OrderListResult> query_orders_page(sqlite3* conn, const ListParams& params);

}  // namespace zv
