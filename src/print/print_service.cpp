/*
 * Prints order cards for requests kept in a deque inside PrintService. print_pass runs in the loop
 * that start_print_service starts. It first queues automatic candidates, then takes requests from
 * the front one at a time. For each one, process_request checks the settings and the printed flag,
 * fetches the card PDF, sends it to the backend, records the print and emits a completed or failed
 * event. A failed order joins a failed set, which keeps it out of the automatic candidates until
 * queue_requested clears it. A missing or expired session ends the pass, and the request is put
 * back at the front.
 */
#include "print/print_service.h"

#include <algorithm>
#include <chrono>

#include "api/client.h"
#include "db/orders_repo.h"
#include "events.h"
#include "log.h"
#include "platform/printers.h"
#include "print/print_jobs.h"
#include "runtime/blocking.h"
#include "runtime/loop.h"
#include "summary/card_cache.h"

namespace zv {

namespace {

// The loop waits this long after each pass unless the wake signal comes first.
constexpr std::chrono::seconds kPrintLoopPeriod{10};

// Matches by order id only, so the force flag plays no part in whether a request already waits.
bool waiting_in(const std::deque<PrintRequest>& queue, const std::string& order_id) {
    return std::any_of(queue.begin(), queue.end(), [&](const PrintRequest& r) { return r.order_id == order_id; });
}

// The order's name for logs and events; the id when it cannot be read.
std::string order_name_or_id(const Database& db, const std::string& order_id) {
    auto info = load_order_files_db(db, order_id).wait();
    if (info.ok() && info.value()) return info.value()->name;
    return order_id;
}

Result<std::filesystem::path> data_dir_of(const AppHandle& app) {
    auto dir = app.app_data_dir();
    // Every failure leaves as kind Other, so process_request never reads a data folder error as
    // AuthExpired.
    if (!dir.ok() && dir.error().kind() != AppError::Kind::Other) return AppError::other(dir.error().message());
    return dir;
}

// Fetches and prints one card; the card's path on success.
Result<std::filesystem::path> fetch_and_print(PrintService& s, const PrintRequest& request,
                                              const std::string& printer, std::stop_token stop) {
    ZV_TRY_ASSIGN(auto data_dir, data_dir_of(*s.app));
    ZV_TRY_ASSIGN(auto card, fetch_card_pdf(data_dir, request.order_id, false, *s.api, stop));
    ZV_TRY(s.backend->print_file(printer, card));
    return card;
}

void record_printed(PrintService& s, const std::string& order_id, const std::filesystem::path& card) {
    (void)spawn_blocking([card]() -> Status {
        std::error_code ec;
        std::filesystem::remove(card, ec);  // a card left behind is only fetched again later
        return {};
    }).wait();
    auto cleared = clear_card_pdf_path_db(s.db, order_id).wait();
    if (!cleared.ok()) log::warn(kPrintTarget, "Zapis wydruku karty {}: {}", order_id, cleared.error().message());
    // Only a failed mark adds the order to printed_unrecorded_, which keeps queue_automatic from
    // printing the card again in this run; a failed path clear is only logged.
    auto marked = mark_card_printed_db(s.db, order_id).wait();
    if (!marked.ok()) {
        log::warn(kPrintTarget, "Zapis wydruku karty {}: {}", order_id, marked.error().message());
        s.remember_unrecorded(order_id);
    }
}

void report_failed(PrintService& s, const std::string& order_id, const std::string& name, const std::string& message) {
    log::warn(kPrintTarget, "Wydruk karty {}: {}", order_id, message);
    emit_event(*s.app, event::kPrintFailed, PrintFailedPayload{order_id, name, message});
}

// A request printing can no longer serve ends visibly, never in silence.
void report_not_configured(PrintService& s, const PrintRequest& request) {
    report_failed(s, request.order_id, order_name_or_id(s.db, request.order_id), kPrintingNotConfigured);
}

enum class Outcome { Done, NoSession };

Outcome process_request(PrintService& s, const PrintRequest& request, std::stop_token stop) {
    // Settings are read again for each request, so a change made during a pass applies to the next
    // request.
    const Settings settings = settings_snapshot(s.settings);
    if (!printing_configured(settings)) {
        report_not_configured(s, request);
        return Outcome::Done;
    }
    const std::string printer = *settings.printer_name;
    if (!request.force) {
        auto printed = is_card_printed_db(s.db, request.order_id).wait();
        // An already printed card ends here with no event; if the check itself fails, the card is
        // printed anyway.
        if (printed.ok() && printed.value()) return Outcome::Done;
    }
    const std::string name = order_name_or_id(s.db, request.order_id);

    auto printed = fetch_and_print(s, request, printer, stop);
    // No session: nothing is wrong with this order; it waits for the next
    // pass with a session instead of being left out for the rest of the run.
    if (!printed.ok() && (printed.error().kind() == AppError::Kind::AuthExpired || !s.api->has_session()))
        return Outcome::NoSession;
    if (!printed.ok()) {
        // The order stays in the failed set, and queue_automatic skips it, until print_cards or a
        // later success clears it.
        s.mark_failed(request.order_id);
        report_failed(s, request.order_id, name, printed.error().message());
        return Outcome::Done;
    }
    record_printed(s, request.order_id, printed.value());
    s.clear_failed(request.order_id);
    log::info(kPrintTarget, "Karta {} ({}) wysłana na drukarkę „{}\"", request.order_id, name, printer);
    emit_event(*s.app, event::kPrintCompleted, PrintCompletedPayload{request.order_id, name});
    return Outcome::Done;
}

}  // namespace

// A null backend falls back to the system print backend.
PrintService::PrintService(AppHandlePtr app_, SettingsStore settings_, std::shared_ptr<ApiClient> api_, Database db_,
                           std::shared_ptr<platform::PrintBackend> backend_)
    : app(std::move(app_)),
      settings(std::move(settings_)),
      api(std::move(api_)),
      db(std::move(db_)),
      backend(backend_ ? std::move(backend_) : platform::system_print_backend()) {}

void PrintService::queue_requested(const std::vector<std::string>& ids, bool force) {
    // queue_m is taken before failed_m, in the same order as queue_automatic, so the two never
    // deadlock.
    std::lock_guard q(queue_m);
    std::lock_guard f(failed_m);
    for (const auto& id : ids) {
        failed_ids_.erase(id);
        // Example: for ids {A, B}, with A failed and B already queued, A leaves the failed set and
        // is queued with force, while B keeps its place and its flag.
        if (!waiting_in(queue_, id)) queue_.push_back(PrintRequest{id, force});
    }
}

void PrintService::queue_automatic(const std::vector<std::string>& ids) {
    std::lock_guard q(queue_m);
    std::lock_guard f(failed_m);
    for (const auto& id : ids) {
        // Example: for candidates {A, B, C}, with A failed and B printed but unrecorded, only C is
        // queued, unforced.
        if (failed_ids_.contains(id) || printed_unrecorded_.contains(id) || waiting_in(queue_, id)) continue;
        queue_.push_back(PrintRequest{id, false});
    }
}

std::vector<PrintRequest> PrintService::drop_queue() {
    std::lock_guard q(queue_m);
    std::vector<PrintRequest> dropped(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return dropped;
}

void PrintService::put_back(PrintRequest request) {
    std::lock_guard q(queue_m);
    // "print_cards" may have queued the same order meanwhile; one request
    // per order, and the one put back keeps the front.
    std::erase_if(queue_, [&](const PrintRequest& r) { return r.order_id == request.order_id; });
    // Example: with queue [B, A2] and A2 from print_cards, putting back A gives [A, B], and A's
    // force flag replaces A2's.
    queue_.push_front(std::move(request));
}

std::optional<PrintRequest> PrintService::take_front() {
    std::lock_guard q(queue_m);
    if (queue_.empty()) return std::nullopt;
    PrintRequest r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void PrintService::mark_failed(const std::string& order_id) {
    std::lock_guard f(failed_m);
    failed_ids_.insert(order_id);
}

void PrintService::clear_failed(const std::string& order_id) {
    std::lock_guard f(failed_m);
    failed_ids_.erase(order_id);
}

void PrintService::remember_unrecorded(const std::string& order_id) {
    std::lock_guard f(failed_m);
    printed_unrecorded_.insert(order_id);
}

std::vector<PrintRequest> PrintService::queued() const {
    std::lock_guard q(queue_m);
    return {queue_.begin(), queue_.end()};
}

std::set<std::string> PrintService::failed() const {
    std::lock_guard f(failed_m);
    return failed_ids_;
}

bool printing_configured(const Settings& s) {
    return s.printing_enabled && s.printer_name.has_value() && !s.printer_name->empty();
}

Status print_pass(PrintService& s, std::stop_token stop) {
    const Settings settings = settings_snapshot(s.settings);
    if (!printing_configured(settings)) {
        // The requests are moved out under the lock, then each one is reported without holding it.
        for (const auto& request : s.drop_queue()) report_not_configured(s, request);
        return {};
    }
    if (settings.auto_print) {
        // A failed candidate read ends the pass before any queued request is served.
        ZV_TRY_ASSIGN(auto candidates, auto_print_candidates_db(s.db, settings.selected_licenses).wait());
        s.queue_automatic(candidates);
    }
    // Both conditions are checked before each request; when either fails, the rest of the queue
    // stays for a later pass.
    while (!stop.stop_requested() && s.api->has_session()) {
        auto request = s.take_front();
        if (!request) break;
        if (process_request(s, *request, stop) == Outcome::NoSession) {
            s.put_back(std::move(*request));
            break;
        }
    }
    return {};
}

std::shared_ptr<PrintService> start_print_service(AppHandlePtr app, std::shared_ptr<ApiClient> api, Database db,
                                                  SettingsStore settings,
                                                  std::shared_ptr<platform::PrintBackend> backend) {
    auto service = std::make_shared<PrintService>(app, std::move(settings), std::move(api), std::move(db),
                                                  std::move(backend));
    // The loop's lambda holds the service and the shutdown hook holds the loop, so both live until
    // shutdown.
    auto loop = std::make_shared<LoopThread>(service->wake, kPrintLoopPeriod, [service](std::stop_token stop) {
        // Without a session no pass runs, so a not-configured queue is not reported until a
        // session exists.
        if (!service->api || !service->api->has_session()) return;
        auto pass = print_pass(*service, stop);
        if (!pass.ok()) log::warn(kPrintTarget, "print: {}", pass.error().message());
    });
    app->on_shutdown([loop] { loop->stop(); });
    return service;
}

}  // namespace zv
