// The print service: one long-lived loop that prints order cards on the
// chosen printer, for requests queued by "print_cards" and, while "autoPrint"
// is on, for orders that arrived after it was switched on.
//
// Locks: `queue_m` and `failed_m` guard only in-memory lists and are never
// held across a wait; when both are needed `queue_m` is taken first.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app_handle.h"
#include "config.h"
#include "db/database.h"
#include "platform/printers.h"
#include "result.h"
#include "runtime/wake_signal.h"

namespace zv {

class ApiClient;

inline constexpr const char* kPrintTarget = "zv_downloader_lib::print";
inline constexpr const char* kPrintingNotConfigured =
    "Drukowanie nie jest skonfigurowane — wybierz drukarkę w Ustawieniach.";

struct PrintRequest {
    std::string order_id;
    bool force = false;  // print even when the card was printed before
    bool operator==(const PrintRequest&) const = default;
};

class PrintService {
public:
    PrintService(AppHandlePtr app, SettingsStore settings, std::shared_ptr<ApiClient> api, Database db,
                 std::shared_ptr<platform::PrintBackend> backend);

    const AppHandlePtr app;
    const SettingsStore settings;
    const std::shared_ptr<ApiClient> api;
    const Database db;
    const std::shared_ptr<platform::PrintBackend> backend;
    // Starts a pass at once (one stored wake-up at most).
    const std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();

    void wake_up() { wake->notify(); }

    // "print_cards": each id leaves the failed set and is queued with
    // `force` unless a request for it already waits (that one keeps its place
    // and its own flag).
    void queue_requested(const std::vector<std::string>& ids, bool force);
    // The automatic candidates, less the failed ones, the ones already waiting
    // and the ones printed in this run whose record could not be written.
    void queue_automatic(const std::vector<std::string>& ids);
    // Empties the queue (printing not configured); the requests it held.
    std::vector<PrintRequest> drop_queue();
    std::optional<PrintRequest> take_front();
    // Puts a request back at the front (it could not run without a session).
    void put_back(PrintRequest request);

    void mark_failed(const std::string& order_id);
    void clear_failed(const std::string& order_id);
    // The card was printed but its record could not be stored: the automatic
    // loop must not print it again in this run.
    void remember_unrecorded(const std::string& order_id);

    std::vector<PrintRequest> queued() const;
    std::set<std::string> failed() const;

private:
    mutable std::mutex queue_m;
    std::deque<PrintRequest> queue_;
    mutable std::mutex failed_m;
    std::set<std::string> failed_ids_;
    std::set<std::string> printed_unrecorded_;  // under failed_m
};

// Printing counts as configured when it is enabled and a printer is chosen;
// an empty name is no printer.
bool printing_configured(const Settings& s);

// Builds the service and starts its loop: a pass at once, then 10 s after
// each pass or when woken; no pass while no session is held. The loop's stop
// is registered with the application's shutdown. `backend` defaults to the
// system's printing.
std::shared_ptr<PrintService> start_print_service(AppHandlePtr app, std::shared_ptr<ApiClient> api, Database db,
                                                  SettingsStore settings,
                                                  std::shared_ptr<platform::PrintBackend> backend = nullptr);

// One pass: the automatic candidates (when "autoPrint" is on), then every
// queued request in turn. A request dropped because printing is no longer
// configured is reported ("print-failed"). When the session ends, the request
// that met it and those behind it stay queued for a pass with a session, and
// none of them counts as failed. An error only when the candidates cannot be
// read.
Status print_pass(PrintService& service, std::stop_token stop = {});

}  // namespace zv
