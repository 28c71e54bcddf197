// The order commands: the local order list ("list_orders"), the sync's
// wake-up ("sync_now"), the user's licences and the status choices from the
// service, and status changes of one order or a batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/types.h"
#include "app_ctx.h"
#include "db/order_list.h"
#include "json.h"
#include "result.h"

namespace zv {

// Reads the "params" argument of "list_orders" by the strict rules of the
// service records (object in key order, or array of up to six values); no key
// is required. `licenses` is left empty: the command fills it from settings.
Decoded<ListParams> decode_list_params(const Json& value);

struct StatusChangeResult {
    std::uint64_t changed = 0;
    std::uint64_t skipped_same = 0;
    std::uint64_t failed = 0;
    // {"changed", "skippedSame", "failed"}
    Json to_json() const;
};

inline constexpr std::size_t kStatusBatchLimit = 30;

// Unicode White_Space removed from both ends.
std::string trim_unicode_space(const std::string& text);

Result<OrderListResult> list_orders_command(AppCtx& ctx, ListParams params);
Result<std::vector<License>> get_licenses_command(AppCtx& ctx);
Result<std::vector<OrderStatusKv>> get_order_statuses_command(AppCtx& ctx);
// Succeeds only when the service accepted the change: an answer that says
// "status" false is a refusal even with a 2xx status.
Status set_order_status_command(AppCtx& ctx, const std::string& order_id, const std::string& status);
Result<StatusChangeResult> set_orders_status_command(AppCtx& ctx, const std::vector<std::string>& order_ids,
                                                     const std::string& status);

void register_order_commands();

}  // namespace zv
