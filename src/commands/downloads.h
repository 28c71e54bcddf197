// The download commands of the page: "enqueue_downloads", "enqueue_backlog",
// "count_pending_backlog", "retry_file", "open_download_folder",
// "open_order_folder", "get_queue_state", "pause_queue", "resume_queue" and
// "cancel_download".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_ctx.h"
#include "db/files_repo.h"
#include "download/queue_types.h"
#include "json.h"
#include "result.h"

namespace zv {

void register_download_commands();

// The command bodies, callable without the bridge.
Result<EnqueueResult> enqueue_downloads(AppCtx& ctx, const std::vector<std::string>& order_ids, bool force);
Result<std::int64_t> enqueue_backlog_cmd(AppCtx& ctx);
Result<std::int64_t> count_pending_backlog(AppCtx& ctx);
Status retry_file(AppCtx& ctx, const std::string& order_id, std::int64_t cart);
Status open_download_folder(AppCtx& ctx);
Status open_order_folder(AppCtx& ctx, const std::string& order_id);

// What "open_order_folder" opens: the first stored extraction folder (cart
// order), else the first stored archive, else the download folder; nothing
// when none is known. Chosen from the stored paths, not from the disk.
std::optional<std::string> order_folder_target(const std::vector<OrderFile>& files,
                                               const std::optional<std::string>& download_folder);

}  // namespace zv
