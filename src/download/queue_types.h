// The download queue's value types: the identity of one archive (FileKey),
// the file statuses, the queue snapshot sent to the page (QueueState with its
// QueueItems) and the answer of "enqueue_downloads" (EnqueueResult).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace zv {

// One archive: an order's cart (0 stands for the whole order).
struct FileKey {
    std::string order_id;
    std::int64_t cart = 0;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.order_id);
        return h ^ (std::hash<std::int64_t>{}(k.cart) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// The texts of order_files.status.
namespace file_status {
inline constexpr const char* kPending = "pending";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kDownloaded = "downloaded";
inline constexpr const char* kExtracting = "extracting";
inline constexpr const char* kDone = "done";
inline constexpr const char* kThrottled = "throttled";
inline constexpr const char* kFailedRetryable = "failed_retryable";
inline constexpr const char* kFailedTerminal = "failed_terminal";
inline constexpr const char* kExtractFailed = "extract_failed";
inline constexpr const char* kCanceled = "canceled";
}  // namespace file_status

// One file of the snapshot.
struct QueueItem {
    std::string order_id;
    std::string order_name;
    std::int64_t cart = 0;
    std::string status;
    std::int64_t bytes_done = 0;
    std::optional<std::int64_t> bytes_total;  // written as null when unknown
    std::optional<std::string> next_retry_at;  // left out when absent
    std::optional<std::string> error;          // left out when absent
    bool operator==(const QueueItem&) const = default;
    Json to_json() const;
};

struct QueueState {
    std::vector<QueueItem> items;
    std::uint64_t active = 0;
    bool paused = false;
    std::optional<std::string> paused_reason;  // "user" or "folder"; left out when absent
    Json to_json() const;
};

// Builds the snapshot's flags from the user's pause and the last folder check:
// the user's pause wins over an unavailable folder.
void set_pause_fields(QueueState& state, bool user_paused, bool folder_ok);

struct EnqueueResult {
    std::vector<std::string> enqueued;
    std::vector<std::string> skipped_downloaded;
    std::vector<std::string> skipped_active;
    bool operator==(const EnqueueResult&) const = default;
    Json to_json() const;
};

}  // namespace zv
