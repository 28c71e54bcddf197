/*
 * Fetches one archive from the order service. The address request is repeated once after a token
 * renewal, and archive_address_from judges its answer. The file is then streamed through an
 * http::StreamSink whose callbacks reset the stored progress, create the part file in
 * ".zv-partial", write chunks, send throttled progress events and save partial counts. After the
 * stream, the part file is flushed, length-checked and renamed into place, and the final count and
 * path are stored. ack_downloaded reports a finished archive to the service and feeds refusals
 * into the queue's back-off.
 */
#include "download/transfer.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "api/client.h"
#include "api/envelope.h"
#include "download/extract.h"
#include "download/job.h"
#include "download/part_file.h"
#include "download/worker.h"
#include "events.h"
#include "log.h"
#include "platform/output_file.h"
#include "runtime/stop.h"

namespace zv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Progress events go out at most every 150 ms and partial counts are saved at most once a second.
// The speed window restarts after 3 s, so the speed reflects recent throughput rather than the
// whole transfer.
constexpr auto kEventEvery = std::chrono::milliseconds(150);
constexpr auto kSaveEvery = std::chrono::seconds(1);
constexpr auto kWindow = std::chrono::seconds(3);

// Accepts only tab and printable ASCII (0x20 to 0x7E). Any control byte or byte above 0x7E rejects
// the whole header value.
bool visible_ascii_or_tab(const std::string& v) {
    for (unsigned char c : v) {
        if (!(c == 0x09 || (c >= 0x20 && c <= 0x7E))) return false;
    }
    return true;
}

AppError aborted_error() { return AppError::other("przerwano"); }

}  // namespace

Result<std::string> archive_address_from(const http::Response& answer) {
    const long status = answer.status;
    // Any 3xx is treated as a redirect whose Location is the file address. A missing or
    // non-printable Location is an API error.
    if (status >= 300 && status <= 399) {
        auto location = answer.header("Location");
        if (!location || !visible_ascii_or_tab(*location)) {
            return AppError::api("Brak adresu pliku w odpowiedzi serwera.");
        }
        return *location;
    }
    // 403 and 404 are terminal. The service's own text is kept when the body parses as an API
    // error; otherwise a fixed text is used.
    if (status == 403 || status == 404) {
        auto parsed = parse_api_answer(answer);
        if (!parsed.ok() && parsed.error().kind() == AppError::Kind::Api) {
            return AppError::terminal(parsed.error().text());
        }
        return AppError::terminal("Plik archiwum nie jest dostępny.");
    }
    // 509 becomes whatever retry_after_secs_from makes of the headers, so the failure policy can
    // wait as the service orders.
    if (status == 509) return retry_after_secs_from(answer.headers);
    // For other statuses, a body the envelope parser rejects gives that error. One it accepts is
    // still unexpected, since only a redirect carries the address.
    auto parsed = parse_api_answer(answer);
    if (!parsed.ok()) return parsed.error();
    return AppError::api("Nieoczekiwana odpowiedź serwera przy pobieraniu pliku.");
}

Json ack_body(const std::string& order_id, std::int64_t cart) {
    Json j = Json::object();
    // The cart goes out as a decimal string: cart 3 becomes "3", not the number 3.
    j["cart"] = std::to_string(cart);
    j["vantor_order_id"] = order_id;
    return j;
}

std::int64_t window_speed_bps(std::uint64_t window_bytes, double window_secs) {
    // The 0.05 s floor keeps a freshly reset window from dividing by almost zero: 1000 bytes after
    // 0.01 s count as 20000 B/s, not 100000. NaN and quotients at or past the int64 maximum are
    // clamped rather than cast.
    const double q = static_cast<double>(window_bytes) / std::max(window_secs, 0.05);
    if (std::isnan(q)) return 0;
    if (q >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(q);
}

Status download_archive(DownloadQueue& q, const std::string& order_id, std::int64_t cart,
                        const fs::path& download_folder, const fs::path& archive_path, std::stop_token stop) {
    const FileKey key{order_id, cart};

    // 1-3. The archive's address, with one renewal after a 401.
    const std::string path = api_path::orders_zip(order_id, cart);
    ZV_TRY_ASSIGN(http::Response answer, q.api->send_request("GET", path, std::nullopt, stop));
    // A 401 triggers one token renewal and one repeat. A second 401 is judged by
    // archive_address_from like any other non-redirect status.
    if (answer.status == 401) {
        ZV_TRY(q.api->refresh_tokens(stop));
        ZV_TRY_ASSIGN(answer, q.api->send_request("GET", path, std::nullopt, stop));
    }
    ZV_TRY_ASSIGN(const std::string address, archive_address_from(answer));
    if (stop.stop_requested()) return aborted_error();

    // 4-5. The part file, named after the archive (whose name is already
    // unique among the files of the download folder).
    const fs::path partial = download_folder / kPartialFolderName;
    {
        std::error_code ec;
        fs::create_directories(partial, ec);
        if (ec) return AppError::io(ec.message());
    }
    // For example, archive "A.zip" streams into ".zv-partial/A.zip.part".
    const fs::path part_path = partial / (path_to_utf8(archive_path.filename()) + ".part");
    // Claimed when the file is created. A transfer whose claim a later one
    // took was cancelled: it leaves the path alone and ends as stopped.
    PartFile part(part_path);

    // 6-11. The file request, streamed into the part file.
    struct State {
        // Shared by the two callbacks, which capture it by reference and run inside download_file,
        // so it must outlive that call.
        std::optional<long> head_status;
        std::optional<std::int64_t> announced;
        std::optional<platform::OutputFile> file;
        std::optional<AppError> failure;  // why the sink stopped the transfer
        std::uint64_t done = 0;
        std::uint64_t window_bytes = 0;
        Clock::time_point last_event, window_start, last_save;
    } s;

    http::StreamSink sink;
    sink.on_head = [&](const http::Response& head) {
        s.head_status = head.status;
        // A non-2xx head stops the transfer before any progress reset or part file. Its status is
        // reported after the stream ends.
        if (head.status < 200 || head.status > 299) return false;
        // The length is used only when the whole text parses as an unsigned number within int64.
        // Otherwise the total stays unknown and no length check is made later.
        if (auto len = head.header("Content-Length")) {
            try {
                std::size_t used = 0;
                unsigned long long v = std::stoull(*len, &used);
                if (used == len->size() && v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
                    s.announced = static_cast<std::int64_t>(v);
                }
            } catch (...) {
            }
        }
        // The stored progress is reset with the announced total before the first byte is written.
        auto reset = reset_progress_db(q.db, key, s.announced);
        if (!reset.ok()) {
            s.failure = reset.error();
            return false;
        }
        auto created = part.create(stop);
        if (!created.ok()) {
            s.failure = created.error();
            return false;
        }
        s.file.emplace(std::move(*created));
        // All three clocks start at the accepted head, so the first event, save and speed window
        // are timed from here.
        s.last_event = s.window_start = s.last_save = Clock::now();
        return !stop.stop_requested();
    };
    sink.on_data = [&](std::string_view chunk) {
        // Data arriving after a stop, or without an open file, ends the stream.
        if (stop.stop_requested() || !s.file) return false;
        if (auto w = s.file->write(chunk); !w.ok()) {
            s.failure = w.error();
            return false;
        }
        s.done += chunk.size();
        s.window_bytes += chunk.size();
        const auto now = Clock::now();
        if (now - s.last_event >= kEventEvery) {
            const double secs = std::chrono::duration<double>(now - s.window_start).count();
            DownloadProgressPayload p;
            p.order_id = order_id;
            p.cart = cart;
            p.bytes_done = static_cast<std::int64_t>(s.done);
            p.bytes_total = s.announced;
            p.speed_bps = window_speed_bps(s.window_bytes, secs);
            emit_event(*q.app, event::kDownloadProgress, p);
            s.last_event = now;
            // The window is reset only on an event tick, so it can run up to one event interval
            // past 3 s.
            if (now - s.window_start >= kWindow) {
                s.window_start = now;
                s.window_bytes = 0;
            }
        }
        // The whole count is stored only by the final store, together with
        // the path: a row whose done equals its total names a whole archive.
        const bool whole = s.announced && static_cast<std::int64_t>(s.done) == *s.announced;
        // For example, a 100-byte archive whose last chunk brings the count to 100 skips this save
        // even when one is due.
        if (now - s.last_save >= kSaveEvery && !whole) {
            (void)save_progress_db(q.db, key, static_cast<std::int64_t>(s.done), s.announced);
            s.last_save = Clock::now();
        }
        return !stop.stop_requested();
    };

    auto streamed = q.api->download_file(address, sink, stop);
    // A stop wins over every other outcome. The part file is removed only if a head arrived, since
    // only on_head could have created it.
    if (stop.stop_requested()) {
        // Nobody resumes a part file, and a cancelled transfer leaves none.
        s.file.reset();
        if (s.head_status) part.remove();
        return aborted_error();
    }
    // A sink failure (progress reset, part file creation or write) is checked before the head
    // status and the stream result, so the worker sees that cause.
    if (s.failure) {
        s.file.reset();
        return *s.failure;
    }
    // This branch is reached when on_head refused a non-2xx head; the status goes into the
    // message.
    if (s.head_status && (*s.head_status < 200 || *s.head_status > 299)) {
        return AppError::api(fmt::format("Serwer plików zwrócił błąd {} przy pobieraniu.", *s.head_status));
    }
    if (!streamed.ok()) return streamed.error();
    // A streamed exchange that succeeds has handed its final answer to
    // on_head (an empty body included) and on_head accepted it: the status
    // was 2xx and the part file exists. Every other way out returned above.

    // 12. Flush and sync before the rename.
    ZV_TRY(s.file->flush_and_sync());
    ZV_TRY(s.file->close());
    s.file.reset();

    // 13. Length check.
    if (s.announced && static_cast<std::int64_t>(s.done) != *s.announced) {
        // A false from remove() means a later transfer claimed the path, so this one ends as
        // stopped rather than failed.
        if (!part.remove()) return aborted_error();
        return AppError::api(fmt::format("Niepełne pobranie ({}/{} B).", s.done, *s.announced));
    }

    // 14. Into place: three tries, a second apart.
    std::error_code last;
    // A failed rename is tried again after 1 s, three tries in all. A stop during the wait removes
    // the part file and aborts.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::error_code ec;
        if (!part.rename_to(archive_path, ec)) return aborted_error();
        if (!ec) {
            last.clear();
            break;
        }
        last = ec;
        if (!sleep_for(stop, std::chrono::seconds(1))) {
            part.remove();
            return aborted_error();
        }
    }
    // After three failed renames, the part file is removed and the last error is reported.
    if (last) {
        if (!part.remove()) return aborted_error();
        return AppError::io(last.message());
    }

    // 15. Final store.
    const auto done = static_cast<std::int64_t>(s.done);
    // Without an announced length, the stored total is the counted bytes, so a finished row always
    // has done equal to total.
    return save_download_result_db(q.db, key, done, s.announced ? s.announced : std::optional<std::int64_t>(done),
                                   path_to_utf8(archive_path));
}

bool ack_downloaded(DownloadQueue& q, const std::string& order_id, std::int64_t cart, std::stop_token stop) {
    const FileKey key{order_id, cart};
    // An AuthExpired error here means there was no session, so nothing was asked of the service.
    auto answer = q.api->send_authed("POST", api_path::kDownloaded, ack_body(order_id, cart), stop);
    if (!answer.ok()) {
        log::warn(kWorkerLogTarget, "Ack orders/downloaded {}/{}: {} — ponowię później", order_id, cart,
                  answer.error().message());
        // Without a session nothing was asked of the service; the scheduler
        // sends nothing until there is one again.
        if (answer.error().kind() != AppError::Kind::AuthExpired) q.note_ack_refused(key);
        return false;
    }
    const Json& j = *answer;
    // Only an explicit boolean false status counts as a refusal. Any other successful answer,
    // including one without status, is accepted.
    if (j.is_object() && j.contains("status") && j["status"].is_boolean() && !j["status"].get<bool>()) {
        log::warn(kWorkerLogTarget, "Ack orders/downloaded {}/{}: serwer odpowiedział status=false", order_id, cart);
        q.note_ack_refused(key);
        return false;
    }
    (void)mark_acked_db(q.db, key);
    q.note_ack_accepted(key);
    return true;
}

}  // namespace zv
