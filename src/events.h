// Events from the core to the page: a name and one compact JSON payload.
// The payload writers keep the members in their fixed order and leave out or
// null the optional members exactly as the page expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "json.h"

namespace zv {

namespace event {
inline constexpr const char* kSyncStatus = "sync-status";
inline constexpr const char* kOrdersUpdated = "orders-updated";
inline constexpr const char* kAuthExpired = "auth-expired";
inline constexpr const char* kQueueUpdated = "queue-updated";
inline constexpr const char* kFolderStatus = "folder-status";
inline constexpr const char* kDownloadStarted = "download-started";
inline constexpr const char* kDownloadProgress = "download-progress";
inline constexpr const char* kDownloadCompleted = "download-completed";
inline constexpr const char* kDownloadFailed = "download-failed";
inline constexpr const char* kExtractStarted = "extract-started";
inline constexpr const char* kExtractCompleted = "extract-completed";
inline constexpr const char* kPrintCompleted = "print-completed";
inline constexpr const char* kPrintFailed = "print-failed";
}  // namespace event

struct SyncStatusPayload {
    std::string state;
    std::optional<std::string> last_sync_at;
    std::optional<std::int64_t> next_sync_at;
    std::optional<std::string> error;
    Json to_json() const;
};

struct OrdersUpdatedPayload {
    std::uint64_t new_count = 0;
    std::vector<std::string> changed_ids;
    Json to_json() const;
};

struct FolderStatusPayload {
    bool available = false;
    std::string path;
    Json to_json() const;
};

struct FileEventPayload {
    std::string order_id;
    std::int64_t cart = 0;
    std::optional<std::string> path;
    Json to_json() const;
};

struct DownloadProgressPayload {
    std::string order_id;
    std::int64_t cart = 0;
    std::int64_t bytes_done = 0;
    std::optional<std::int64_t> bytes_total;
    std::int64_t speed_bps = 0;
    Json to_json() const;
};

struct DownloadFailedPayload {
    std::string order_id;
    std::int64_t cart = 0;
    std::string kind;
    std::optional<std::string> retry_at;
    std::string message;
    Json to_json() const;
};

struct PrintCompletedPayload {
    std::string order_id;
    std::string order_name;
    Json to_json() const;
};

struct PrintFailedPayload {
    std::string order_id;
    std::string order_name;
    std::string message;
    Json to_json() const;
};

// Sends the event through the shell; a failure is logged as "emit {}: {}" at
// Error and the caller carries on.
void emit_event(AppHandle& app, const std::string& name, const Json& payload);

template <class P>
void emit_event(AppHandle& app, const std::string& name, const P& payload) {
    emit_event(app, name, payload.to_json());
}

}  // namespace zv
