// Moving one archive from the order service into the download folder
// (address request, streamed transfer into ".zv-partial", progress, length
// check, move into place) and the acknowledgement "orders/downloaded".
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "api/http.h"
#include "db/orders_repo.h"
#include "download/queue.h"
#include "json.h"
#include "result.h"

namespace zv {

// Judges the answer to "orders/zip/...": the file address from a redirect,
// or the error the status calls for.
Result<std::string> archive_address_from(const http::Response& answer);

// The acknowledgement body: {"cart": cart as a decimal JSON string,
// "vantor_order_id": the order id}.
Json ack_body(const std::string& order_id, std::int64_t cart);

// Streams the archive into `part_path` and renames it to `archive_path`. The
// stop token aborts at the next chunk or wait; an aborted transfer removes its
// own part file (a transfer never resumes one), unless a later transfer of the
// same file has claimed the path (download/part_file.h).
Status download_archive(DownloadQueue& queue, const std::string& order_id, std::int64_t cart,
                        const std::filesystem::path& download_folder, const std::filesystem::path& archive_path,
                        std::stop_token stop);

// True when the service accepted the acknowledgement (and the file was marked
// acknowledged). Never fails: a refusal is logged, answers false and makes the
// file wait longer before the scheduler offers it again.
bool ack_downloaded(DownloadQueue& queue, const std::string& order_id, std::int64_t cart, std::stop_token stop = {});

// Progress arithmetic of the transfer: bytes per second over the current
// window, never divided by less than 50 ms, saturating.
std::int64_t window_speed_bps(std::uint64_t window_bytes, double window_secs);

}  // namespace zv
