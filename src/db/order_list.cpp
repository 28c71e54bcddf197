/*
 * Builds one page of the order list from the local database. query_orders_page assembles one WHERE
 * clause with positional parameters from the filters. It uses that clause first for a count of all
 * matches and then for the page query joined to local_meta. For each row it loads the file rows
 * and derives a download state with derive_download_state. The to_json methods write the result
 * for the page, with each absent optional as null.
 */
#include "db/order_list.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "config.h"
#include "db/orders_repo.h"
#include "db/sqlite.h"

namespace zv {

namespace {

// Also keeps page_offset's division well defined, since the clamped page size is at least 1.
constexpr std::int64_t kMaxPageSize = 200;

template <class T>
Json opt_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// Rows skipped before the page. Saturates: a page number so large that the
// product would overflow simply lies past every row.
std::int64_t page_offset(std::int64_t page, std::int64_t page_size) {
    const std::int64_t before = page - 1;  // page >= 1 here
    // Example: with page_size 200, any page above max/200 + 1 yields the maximum offset, so the
    // page comes back empty while total stays correct.
    if (before > std::numeric_limits<std::int64_t>::max() / page_size) return std::numeric_limits<std::int64_t>::max();
    return before * page_size;
}

}  // namespace

Json OrderListItem::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["createdAt"] = created_at;
    j["status"] = status;
    j["size"] = size;
    j["totalPhotos"] = opt_json(total_photos);
    j["downloadedAt"] = opt_json(downloaded_at);
    j["licenseId"] = opt_json(license_id);
    j["licenseName"] = opt_json(license_name);
    j["carts"] = carts;
    Json files_json = Json::array();
    for (const auto& f : files) files_json.push_back(f.to_json());
    j["files"] = std::move(files_json);
    j["downloadState"] = download_state;
    j["cardPrintedAt"] = opt_json(card_printed_at);
    j["expired"] = expired;
    return j;
}

Json OrderListResult::to_json() const {
    Json list = Json::array();
    for (const auto& o : orders) list.push_back(o.to_json());
    Json j = Json::object();
    j["orders"] = std::move(list);
    j["total"] = total;
    return j;
}

std::string derive_download_state(const std::vector<OrderFile>& files, const std::optional<std::string>& downloaded_at) {
    // `any` holds when at least one file has a listed status. `all` holds only for a non-empty
    // list where every file has one, so an order without file rows is never "done".
    auto any = [&](std::initializer_list<const char*> statuses) {
        return std::any_of(files.begin(), files.end(), [&](const OrderFile& f) {
            return std::any_of(statuses.begin(), statuses.end(), [&](const char* s) { return f.status == s; });
        });
    };
    auto all = [&](std::initializer_list<const char*> statuses) {
        return !files.empty() && std::all_of(files.begin(), files.end(), [&](const OrderFile& f) {
            return std::any_of(statuses.begin(), statuses.end(), [&](const char* s) { return f.status == s; });
        });
    };
    // Check order is priority: an active file outranks a failure, and a failure outranks
    // completion. Example: "done" plus "failed_terminal" gives "failed"; "done" plus "downloaded"
    // gives "downloaded".
    if (any({"downloading"})) return "downloading";
    if (any({"extracting"})) return "extracting";
    if (any({"queued"})) return "queued";
    if (any({"throttled"})) return "throttled";
    if (any({"failed_retryable", "failed_terminal", "extract_failed"})) return "failed";
    if (all({"done"})) return "done";
    if (all({"downloaded", "done"})) return "downloaded";
    // Reached with no files or with statuses no check names, such as "pending" next to "done"; the
    // order's own downloaded_at then decides.
    return downloaded_at ? "downloaded" : "none";
}

Result<OrderListResult> query_orders_page(sqlite3* conn, const ListParams& p) {
    // Example: page_size 0 becomes 1 and 500 becomes 200; page 0 or below becomes 1, giving offset
    // 0.
    const std::int64_t page_size = std::clamp<std::int64_t>(p.page_size, 1, kMaxPageSize);
    const std::int64_t page = std::max<std::int64_t>(p.page, 1);
    const std::int64_t offset = page_offset(page, page_size);

    std::string where = "WHERE deleted_at IS NULL";
    std::vector<std::string> values;
    if (present(p.status)) {
        where += " AND status = ?";
        values.push_back(*p.status);
    }
    if (present(p.license_id)) {
        where += " AND license_id = ?";
        values.push_back(*p.license_id);
    }
    // One mark per selected licence: three licences give "IN (?,?,?)", filled in the same order
    // from values.
    if (!p.licenses.empty()) {
        std::string marks;
        for (std::size_t i = 0; i < p.licenses.size(); ++i) marks += i ? ",?" : "?";
        where += fmt::format(" AND license_id IN ({})", marks);
        values.insert(values.end(), p.licenses.begin(), p.licenses.end());
    }
    if (present(p.search)) {
        // Sent as typed: "%" and "_" act as wildcards, as LIKE has it.
        where += " AND name LIKE ?";
        values.push_back("%" + *p.search + "%");
    }
    if (p.only_not_downloaded) where += " AND downloaded_at IS NULL";

    // Both statements use the same where text and values, so parameter i+1 is values[i] in each.
    auto bind_all = [&](db::Statement& s) {
        for (std::size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i + 1), values[i]);
    };

    OrderListResult result;
    {
        // No LIMIT here, so total counts every matching order, not the page length.
        ZV_TRY_ASSIGN(auto count, db::Statement::prepare(conn, fmt::format("SELECT COUNT(*) FROM orders {}", where)));
        bind_all(count);
        ZV_TRY_ASSIGN(bool row, count.step());
        if (row) {
            result.total = count.int64(0);
            ZV_TRY(count.row_status());
        }
    }

    // The condition's columns are unqualified; only orders has them, so they
    // read the same in the join.
    ZV_TRY_ASSIGN(auto rows, db::Statement::prepare(
                                 conn, fmt::format("SELECT o.id, o.name, o.created_at, o.status, o.size, "
                                                   "o.total_photos, o.downloaded_at, o.license_id, o.license_name, "
                                                   "o.carts, m.card_printed_at FROM orders o "
                                                   "LEFT JOIN local_meta m ON m.order_id = o.id {} "
                                                   "ORDER BY o.created_at DESC, o.id DESC LIMIT {} OFFSET {}",
                                                   where, page_size, offset)));
    bind_all(rows);
    // One cutoff for the whole page. An order is expired when its created_at text sorts before it.
    const std::string cutoff = order_cutoff_utc_str();
    for (;;) {
        ZV_TRY_ASSIGN(bool row, rows.step());
        if (!row) break;
        OrderListItem item;
        item.id = rows.text(0);
        item.name = rows.text(1);
        item.created_at = rows.text(2);
        item.status = rows.text(3);
        item.size = rows.int64(4);
        item.total_photos = rows.opt_int64(5);
        item.downloaded_at = rows.opt_text(6);
        item.license_id = rows.opt_text(7);
        item.license_name = rows.opt_text(8);
        std::string carts_text = rows.text(9);
        item.card_printed_at = rows.opt_text(10);
        // Type mismatches in any column above are reported here, once all columns are read.
        ZV_TRY(rows.row_status());

        item.carts = read_carts_text(carts_text);
        // One extra query per listed order, on the same connection while rows is still stepping.
        ZV_TRY_ASSIGN(item.files, list_order_files(conn, item.id));
        item.download_state = derive_download_state(item.files, item.downloaded_at);
        item.expired = item.created_at < cutoff;
        result.orders.push_back(std::move(item));
    }
    return result;
}

}  // namespace zv
