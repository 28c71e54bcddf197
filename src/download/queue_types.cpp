/*
 * Serialises the queue's value types into the JSON the page receives. It also derives a snapshot's
 * pause flag and pause reason from the user's pause and the last folder check.
 */
#include "download/queue_types.h"

namespace zv {

Json QueueItem::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["orderName"] = order_name;
    j["cart"] = cart;
    j["status"] = status;
    j["bytesDone"] = bytes_done;
    // An unknown total is written as an explicit null, while an absent retry time or error is left
    // out of the object.
    j["bytesTotal"] = bytes_total ? Json(*bytes_total) : Json(nullptr);
    if (next_retry_at) j["nextRetryAt"] = *next_retry_at;
    if (error) j["error"] = *error;
    return j;
}

Json QueueState::to_json() const {
    Json j = Json::object();
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item.to_json());
    j["items"] = std::move(list);
    j["active"] = active;
    j["paused"] = paused;
    if (paused_reason) j["pausedReason"] = *paused_reason;
    return j;
}

void set_pause_fields(QueueState& state, bool user_paused, bool folder_ok) {
    // Both true gives paused with reason "user". A folder failure alone gives "folder". Neither
    // clears any reason the state already held.
    state.paused = user_paused || !folder_ok;
    if (user_paused) {
        state.paused_reason = "user";
    } else if (!folder_ok) {
        state.paused_reason = "folder";
    } else {
        state.paused_reason.reset();
    }
}

Json EnqueueResult::to_json() const {
    Json j = Json::object();
    j["enqueued"] = enqueued;
    j["skippedDownloaded"] = skipped_downloaded;
    j["skippedActive"] = skipped_active;
    return j;
}

}  // namespace zv
