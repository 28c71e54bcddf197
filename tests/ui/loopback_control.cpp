// The test's control of the loopback host (header X-Zv-Control): the shell
// features' scripted answers and records, events and commands sent as the
// core would, the log, and the stand-in order service's data and faults.
#include <future>

#include "command_table.h"
#include "fake_service/fake_service_files.h"
#include "lib.h"
#include "log.h"
#include "loopback_host.h"
#include "shell/updater/minisign.h"

namespace zv::loopback {
namespace {

using httplib::Request;
using httplib::Response;

// An empty body counts as {}. Parsing runs with exceptions off, so unreadable JSON gives a
// discarded value. That, or any non-object, becomes an empty object, which lets every route use
// contains and value without further checks.
Json body_of(const Request& req) {
    Json j = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    return j.is_object() ? j : Json::object();
}

void answer(Response& res, const Json& value) {
    res.set_header("Cache-Control", "no-store");
    // Dumping with error_handler_t::replace puts the replacement character in place of invalid
    // UTF-8 instead of throwing, so a bad string in a recorded value cannot stop the answer.
    res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// Refuses a malformed control request with 400 and the reason as plain text. Routes return its
// result, so nothing after it runs.
void bad(Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why, "text/plain");
}

// Maps the fault name a test posts to the service's fault kind. An unknown name gives nullopt, and
// the route answers 400. The table is a function-local static, built once on first use.
std::optional<fake::Fault> fault_named(const std::string& name) {
    static const std::map<std::string, fake::Fault> names = {
        {"Unauthorized", fake::Fault::Unauthorized},
        {"Throttled", fake::Fault::Throttled},
        {"ThrottledNoRetryAfter", fake::Fault::ThrottledNoRetryAfter},
        {"StatusFalse", fake::Fault::StatusFalse},
        {"BrokenJson", fake::Fault::BrokenJson},
        {"Stall", fake::Fault::Stall},
        {"StallBody", fake::Fault::StallBody},
        {"Drop", fake::Fault::Drop},
        {"HttpStatus", fake::Fault::HttpStatus},
        {"Delay", fake::Fault::Delay},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// The same lookup for faults of the file transfer. Names match exactly, case included.
std::optional<fake::FileFault> file_fault_named(const std::string& name) {
    static const std::map<std::string, fake::FileFault> names = {
        {"Truncate", fake::FileFault::Truncate},   {"Stall", fake::FileFault::Stall},
        {"Status403", fake::FileFault::Status403}, {"Status404", fake::FileFault::Status404},
        {"RedirectChain", fake::FileFault::RedirectChain}, {"NoLength", fake::FileFault::NoLength},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// Treats an absent key and a null value alike as nullopt. A present value of the wrong type makes
// get throw, and the orders route turns that into a 400.
template <class T>
std::optional<T> opt(const Json& j, const char* key) {
    if (!j.contains(key) || j[key].is_null()) return std::nullopt;
    return j[key].get<T>();
}

// An order of the stand-in service from the test's camelCase description.
fake::Order order_from(const Json& j) {
    fake::Order o;
    const auto now = fake::now_unix();
    // id is the only required key: at throws when it is missing, and the caller reports that as a
    // bad order.
    o.id = j.at("id").get<std::string>();
    o.name = j.value("name", "Zamówienie " + o.id);
    o.created_unix = j.value("createdUnix", now);
    // Defaults chain: without modifiedUnix the order counts as modified when it was created, and
    // createdUnix itself defaults to now.
    o.modified_unix = j.value("modifiedUnix", o.created_unix);
    o.deleted_unix = opt<std::int64_t>(j, "deletedUnix");
    o.size = j.value("size", std::int64_t{1000});
    o.total_photos = opt<std::int64_t>(j, "totalPhotos");
    o.md5 = opt<std::string>(j, "md5");
    o.status = j.value("status", std::string("new"));
    o.downloaded_at = opt<std::string>(j, "downloadedAt");
    o.license_id = j.value("licenseId", std::string("101"));
    // Unless a name is given, it follows the licence id: "102" picks one name and any other id
    // picks the other.
    o.license_name = j.value("licenseName", std::string(o.license_id == "102" ? "Fotolab Północ" : "Fotolab Centrum"));
    if (j.contains("carts")) o.carts = j["carts"].get<std::vector<std::int64_t>>();
    // extra is copied only when it is an object; other types are ignored rather than refused.
    if (j.contains("extra") && j["extra"].is_object()) o.extra = fake::Json(j["extra"]);
    return o;
}

}  // namespace

// Every route here sits under /__zv/test. The pre-routing check in start admits these paths only
// with the control token header, so a request carrying only the page's cookie gets 403.
void LoopbackHost::register_control() {
    auto& s = server_;
    const std::string base = "/__zv/test";

    // ---- shell features -------------------------------------------------------------
    s.Get(base + "/state", [this](const Request&, Response& res) {
        // script_.m guards the scripted answers and also the records that the shell features
        // append from bridge threads.
        std::lock_guard lk(script_.m);
        answer(res, Json{{"restarts", script_.restarts},
                         {"dialogs", script_.dialogs},
                         {"opened", script_.opened},
                         {"installs", script_.installs}});
    });
    s.Post(base + "/dialog", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        std::lock_guard lk(script_.m);
        // open is stored as given and returned verbatim by the open-dialog feature. message is
        // true only for a JSON true; any other value makes the message dialog answer false.
        if (j.contains("open")) script_.dialog_open = j["open"];
        if (j.contains("message")) script_.dialog_message = j["message"].is_boolean() && j["message"].get<bool>();
        answer(res, nullptr);
    });
    s.Post(base + "/updater", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        {
            std::lock_guard lk(script_.m);
            if (j.contains("check")) script_.update_check = j["check"];
            if (j.contains("install")) {
                // A new install plan re-arms the hold. install_released goes back to false, so a
                // plan with hold waits for a fresh release call.
                script_.update_install = j["install"].is_object() ? j["install"] : Json::object();
                script_.install_released = false;
            }
        }
        answer(res, nullptr);
    });
    s.Post(base + "/updater/release", [this](const Request&, Response& res) {
        {
            std::lock_guard lk(script_.m);
            script_.install_released = true;
        }
        // Notifies after unlocking; the install thread of a held plan waits on script_.cv for
        // install_released.
        script_.cv.notify_all();
        answer(res, nullptr);
    });

    // ---- the core -----------------------------------------------------------------------
    s.Post(base + "/emit", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        // The payload is optional and defaults to null. The emit goes through LoopbackApp, so the
        // event is both recorded and pushed to the page's event stream.
        if (!j.contains("event") || !j["event"].is_string()) return bad(res, "event missing");
        (void)app_->emit(j["event"].get<std::string>(), j.contains("payload") ? j["payload"] : Json(nullptr));
        answer(res, nullptr);
    });
    s.Post(base + "/invoke", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        if (!j.contains("cmd") || !j["cmd"].is_string()) return bad(res, "cmd missing");
        auto out = std::make_shared<std::promise<std::string>>();
        // answered makes the reply idempotent. A second answer from a handler is dropped, because
        // setting a promise twice would throw.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto fut = out->get_future();
        auto reply = [out, answered](bool ok, Json v) {
            if (!answered->exchange(true)) out->set_value(ipc_envelope(ok, v));
        };
        Responder r{[reply](Json v) { reply(true, std::move(v)); }, [reply](Json v) { reply(false, std::move(v)); }};
        std::string cmd = j["cmd"].get<std::string>();
        if (!invoke_handler(app_, cmd, j.contains("args") ? j["args"] : Json::object(), r))
            reply(false, Json("Command " + cmd + " not found"));
        // Blocks this server thread until the command answers. The body is the same envelope the
        // page receives from /ipc.
        res.set_content(fut.get(), "application/json");
    });
    s.Get(base + "/events", [this](const Request&, Response& res) {
        Json out = Json::array();
        // Lists every event the app recorded, in order, as event and payload pairs.
        for (auto& e : app_->events()) out.push_back(Json{{"event", e.name}, {"payload", e.payload}});
        answer(res, out);
    });
    s.Get(base + "/log", [this](const Request&, Response& res) {
        std::lock_guard lk(log_m_);
        answer(res, Json(log_lines_));
    });
    // Every secret of this run, so the test can look for them in the log.
    s.Get(base + "/secrets", [this](const Request&, Response& res) {
        // Adds this host's page and control tokens to the service's own secrets.
        Json out = Json(fake::all_secrets());
        out.push_back(page_token_);
        out.push_back(control_token_);
        answer(res, out);
    });

    // ---- the stand-in order service -----------------------------------------------------
    s.Post(base + "/service/fault", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        // A missing fault key looks up the empty name and is refused as unknown.
        auto fault = fault_named(j.value("fault", std::string()));
        if (!fault) return bad(res, "unknown fault");
        fake::FaultRule rule;
        rule.path = j.value("path", std::string());
        rule.fault = *fault;
        // Defaults: one use, a Retry-After of 120, a 30 s stall, status 200, an empty path and
        // body, and a fixed error text.
        rule.times = j.value("times", 1);
        rule.retry_after = j.value("retryAfter", std::string("120"));
        rule.stall = std::chrono::milliseconds(j.value("stallMs", 30000));
        rule.http_status = j.value("httpStatus", 200);
        rule.body = j.value("body", std::string());
        rule.error_text = j.value("errorText", std::string("Błąd testowy"));
        // hold applies only to a Delay fault. Each held rule takes the next number, and a release
        // lets go every number made so far. For example, holds 1 and 2 both go on one release,
        // while a hold made afterwards (3) waits for the next release.
        if (rule.fault == fake::Fault::Delay && j.value("hold", false)) {
            // Held until the test lets it go, however slow the machine.
            std::uint64_t mine;
            {
                std::lock_guard lk(hold_m_);
                mine = ++holds_made_;
            }
            // The hook runs on the service's thread. Besides a release, holds_ending_ (set by
            // stop) lets it return, so shutdown is not blocked.
            rule.hold = [this, mine] {
                std::unique_lock lk(hold_m_);
                hold_cv_.wait(lk, [&] { return holds_released_ >= mine || holds_ending_; });
            };
        }
        service_->add_fault(rule);
        answer(res, nullptr);
    });
    // Lets every held answer go.
    s.Post(base + "/service/release", [this](const Request&, Response& res) {
        {
            std::lock_guard lk(hold_m_);
            // Setting holds_released_ to holds_made_ covers every hold created so far, including
            // those whose answers have not started waiting yet.
            holds_released_ = holds_made_;
        }
        hold_cv_.notify_all();
        answer(res, nullptr);
    });
    s.Post(base + "/service/clear-faults", [this](const Request&, Response& res) {
        service_->clear_faults();
        answer(res, nullptr);
    });
    s.Post(base + "/service/orders", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        std::vector<fake::Order> orders;
        try {
            // All orders are parsed before the state lock is taken, so one bad order refuses the
            // whole request and leaves the list unchanged.
            for (auto& o : j.value("orders", Json::array())) orders.push_back(order_from(o));
        } catch (const std::exception& e) {
            return bad(res, std::string("bad order: ") + e.what());
        }
        {
            std::lock_guard lk(service_->state().m);
            auto& list = service_->state().orders;
            // replace empties the list first. Otherwise an order whose id already exists is
            // overwritten in place, and new ids are appended.
            if (j.value("replace", false)) list.clear();
            for (auto& o : orders) {
                if (auto* old = service_->state().find_order(o.id)) *old = o;
                else list.push_back(o);
            }
        }
        answer(res, nullptr);
    });
    s.Post(base + "/service/archive", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        // base64_decode yields nothing for unreadable input. A missing orderId becomes empty and a
        // missing cart becomes 0.
        auto bytes = base64_decode(j.value("base64", std::string()));
        if (!bytes) return bad(res, "base64 unreadable");
        fake::set_archive(*service_, j.value("orderId", std::string()), j.value("cart", std::int64_t{0}), *bytes);
        answer(res, nullptr);
    });
    s.Post(base + "/service/file-rule", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        auto fault = file_fault_named(j.value("fault", std::string()));
        if (!fault) return bad(res, "unknown file fault");
        fake::FileRule rule;
        rule.fault = *fault;
        rule.times = j.value("times", 1);
        rule.stall = std::chrono::milliseconds(j.value("stallMs", 30000));
        // Defaults: one use, a 30 s stall, and 11 hops for a redirect chain.
        rule.hops = j.value("hops", 11);
        fake::add_file_rule(*service_, j.value("orderId", std::string()), j.value("cart", std::int64_t{0}), rule);
        answer(res, nullptr);
    });
    s.Post(base + "/service/pace", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        // Defaults to 64 KiB chunks with no delay between them.
        fake::set_transfer_pace(*service_, j.value("chunkBytes", std::size_t{64 * 1024}),
                                std::chrono::milliseconds(j.value("delayMs", 0)));
        answer(res, nullptr);
    });
    s.Post(base + "/service/revoke", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        // With neither key set, only access tokens are revoked; refresh tokens are revoked only
        // when refresh is true.
        if (j.value("access", true)) service_->revoke_access_tokens();
        if (j.value("refresh", false)) service_->revoke_refresh_tokens();
        answer(res, nullptr);
    });
    s.Post(base + "/service/token-lifetime", [this](const Request& req, Response& res) {
        Json j = body_of(req);
        std::lock_guard lk(service_->state().m);
        // Defaults to 600 seconds when seconds is absent.
        service_->state().token_lifetime_secs = j.value("seconds", 600);
        answer(res, nullptr);
    });
    s.Get(base + "/service/requests", [this](const Request&, Response& res) {
        Json out = Json::array();
        // Reports the requests the service received, giving only method and path.
        for (auto& r : service_->requests()) out.push_back(Json{{"method", r.method}, {"path", r.path}});
        answer(res, out);
    });
}

}  // namespace zv::loopback
