/*
 * HeadlessApp records every emitted event under a mutex and wakes waiters through a condition
 * variable. Switches let emit or the data-folder lookup fail on demand. HeadlessHost passes such
 * an app to setup_app. It turns each command call into a shared promise that the Responder
 * fulfils, so a test can block on the answer with a time limit.
 */
#include "host/headless_host.h"

#include <future>

#include "command_table.h"
#include "lib.h"

namespace zv {

Status HeadlessApp::emit(const std::string& event, const Json& payload) {
    // The refusal is checked first, so a refused event is neither passed to the hook nor recorded.
    if (emit_fails_) return AppError::other("emit refused by the test");
    // The hook is copied under the lock and then run outside it. A hook that blocks therefore
    // holds back only this emitting thread, not events(), wait_event or other emitters.
    std::function<void(const std::string&, const Json&)> hook;
    {
        std::lock_guard lk(m_);
        hook = emit_hook_;
    }
    if (hook) hook(event, payload);
    {
        std::lock_guard lk(m_);
        events_.push_back({event, payload});
    }
    // Every waiter wakes and scans the full list again, since any of them may be waiting for this
    // event.
    cv_.notify_all();
    return {};
}

Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
    if (data_dir_fails_) return AppError::other("unknown path");
    return data_dir_;
}

Result<std::filesystem::path> HeadlessApp::app_log_dir() const {
    if (data_dir_fails_) return AppError::other("unknown path");
    // The log folder shares the data folder's failure switch, so both lookups fail together.
    return data_dir_ / "logs";
}

void HeadlessApp::set_emit_hook(std::function<void(const std::string&, const Json&)> hook) {
    std::lock_guard lk(m_);
    emit_hook_ = std::move(hook);
}

std::vector<RecordedEvent> HeadlessApp::events() const {
    std::lock_guard lk(m_);
    return events_;
}

void HeadlessApp::clear_events() {
    std::lock_guard lk(m_);
    events_.clear();
}

// The whole recorded list is scanned, so an event emitted before the call is found at once. The
// earliest match is returned, and nullopt once the timeout passes. Calling clear_events() first
// makes only later events count.
std::optional<RecordedEvent> HeadlessApp::wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                                     const std::function<bool(const Json&)>& pred) {
    std::unique_lock lk(m_);
    std::optional<RecordedEvent> found;
    cv_.wait_for(lk, timeout, [&] {
        for (const auto& e : events_) {
            if (e.name == name && (!pred || pred(e.payload))) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

HeadlessHost::HeadlessHost(std::filesystem::path data_dir, SetupOptions options)
    : data_dir_(std::move(data_dir)), options_(std::move(options)), app_(std::make_shared<HeadlessApp>(data_dir_)) {}

HeadlessHost::~HeadlessHost() { stop(); }

void HeadlessHost::stop() { app_->shutdown(); }

Status HeadlessHost::start() { return setup_app(app_, options_); }

CallResult HeadlessHost::call(const std::string& name, Json args, std::chrono::milliseconds timeout) {
    // The promise is shared because both Responder callbacks need it and the Responder may outlive
    // this call.
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto fut = promise->get_future();
    Responder r{
        [promise](Json v) { promise->set_value({true, std::move(v)}); },
        [promise](Json v) { promise->set_value({false, std::move(v)}); },
    };
    // An unknown name is answered at once as a rejection, without waiting.
    if (!invoke_handler(app_, name, std::move(args), std::move(r)))
        return {false, Json(command_not_found_text(name))};
    // On timeout the promise stays alive inside the Responder, so a late answer is stored where
    // nobody reads it.
    if (fut.wait_for(timeout) != std::future_status::ready)
        return {false, Json("headless host: no answer within the time limit")};
    return fut.get();
}

}  // namespace zv
