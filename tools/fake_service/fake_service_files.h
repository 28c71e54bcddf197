// Archives of the stand-in order service: "orders/zip/{id}[/{cart}]" answers
// with a redirect to the archive's file address (/files/{id}/{cart}), the file
// address serves the archive's bytes, and "orders/downloaded" records each
// acknowledgement it receives. Tests script faults of the file transfer and
// refusals of acknowledgements, and read how many transfers ran at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_service/fake_service.h"

namespace zv::fake {

enum class FileFault {
    Truncate,        // announces the whole length, sends half, closes the connection
    Stall,           // sends half, then nothing for `stall` (the connection stays open)
    Status403,       // 403 with an HTML body
    Status404,       // 404 with an HTML body
    Status503Empty,  // 503 with no body at all (nothing streams before the status is judged)
    RedirectChain,   // `hops` redirects before the file (11 is one too many for the client)
    NoLength,        // the whole file without Content-Length (chunked)
};

struct FileRule {
    FileFault fault = FileFault::Truncate;
    int times = 1;  // negative: every transfer
    std::chrono::milliseconds stall{30000};
    int hops = 11;
};

enum class AckAnswer {
    Accept,       // 200 {"status":true}
    StatusFalse,  // 200 {"status":false,"error":"..."}
    ServerError,  // 500 {"status":false,"error":"..."}
    Hold,         // recorded, then no answer until the service stops (a request still on its way)
};

struct ReceivedAck {
    std::string content_type;
    std::string body;  // as it came
    Json json;         // parsed (null when it was not JSON)
};

struct ServedFiles {
    std::mutex m;
    // Shared, so a transfer never copies a (possibly very large) archive.
    std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<const std::string>> archives;
    std::map<std::pair<std::string, std::int64_t>, std::deque<FileRule>> file_rules;
    std::deque<AckAnswer> ack_answers;  // one per acknowledgement; Accept when empty
    std::vector<ReceivedAck> acks;
    // Pace of every transfer: one chunk of `chunk_bytes` per `chunk_delay`.
    std::size_t chunk_bytes = 64 * 1024;
    std::chrono::milliseconds chunk_delay{0};
    int active_transfers = 0;
    int max_active_transfers = 0;
    int transfers_started = 0;
    std::uint64_t bytes_sent = 0;
};

ServedFiles& served_files(FakeService& service);

// The archive of an order's cart (cart 0: the whole order).
void set_archive(FakeService& service, const std::string& order_id, std::int64_t cart, std::string bytes);
void add_file_rule(FakeService& service, const std::string& order_id, std::int64_t cart, FileRule rule);
void set_transfer_pace(FakeService& service, std::size_t chunk_bytes, std::chrono::milliseconds delay);
void add_ack_answer(FakeService& service, AckAnswer answer);
std::vector<ReceivedAck> received_acks(FakeService& service);
int max_active_transfers(FakeService& service);
int active_transfers(FakeService& service);

}  // namespace zv::fake
