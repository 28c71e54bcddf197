/*
 * Turns each event payload struct into JSON with its members in a fixed order and sends it through
 * the application handle. A failed emit is logged, not returned. An optional member is left out
 * when it has no value. The exception is bytesTotal, which is always written and becomes null when
 * unknown.
 */
#include "events.h"

#include "log.h"

namespace zv {

Json SyncStatusPayload::to_json() const {
    Json j = Json::object();
    j["state"] = state;
    if (last_sync_at) j["lastSyncAt"] = *last_sync_at;
    if (next_sync_at) j["nextSyncAt"] = *next_sync_at;
    if (error) j["error"] = *error;
    return j;
}

Json OrdersUpdatedPayload::to_json() const {
    Json j = Json::object();
    j["newCount"] = new_count;
    j["changedIds"] = changed_ids;
    return j;
}

Json FolderStatusPayload::to_json() const {
    Json j = Json::object();
    j["available"] = available;
    j["path"] = path;
    return j;
}

Json FileEventPayload::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["cart"] = cart;
    if (path) j["path"] = *path;
    return j;
}

Json DownloadProgressPayload::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["cart"] = cart;
    j["bytesDone"] = bytes_done;
    // An unknown total is sent as an explicit null, so the member is present in every progress
    // event.
    j["bytesTotal"] = bytes_total ? Json(*bytes_total) : Json(nullptr);
    j["speedBps"] = speed_bps;
    return j;
}

Json DownloadFailedPayload::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["cart"] = cart;
    j["kind"] = kind;
    if (retry_at) j["retryAt"] = *retry_at;
    j["message"] = message;
    return j;
}

Json PrintCompletedPayload::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["orderName"] = order_name;
    return j;
}

Json PrintFailedPayload::to_json() const {
    Json j = Json::object();
    j["orderId"] = order_id;
    j["orderName"] = order_name;
    j["message"] = message;
    return j;
}

// The result is not passed on: a failed emission is logged at Error with the AppError's message,
// and the caller never sees it.
void emit_event(AppHandle& app, const std::string& name, const Json& payload) {
    auto r = app.emit(name, payload);
    if (!r.ok()) log::error("zv_downloader_lib::events", "emit {}: {}", name, r.error().message());
}

}  // namespace zv
