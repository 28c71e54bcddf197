#include "loopback_host.h"

#include <chrono>
#include <fstream>
#include <future>
#include <random>

#include "lib.h"
#include "log.h"
#include "platform/keyring.h"
#include "shell/updater_feature.h"

namespace zv::loopback {
namespace {

constexpr const char* kTarget = "zv_loopback";
constexpr const char* kControlHeader = "X-Zv-Control";

// Makes 32 random_device draws and takes two hex digits from the low byte of each, giving 64
// characters. One token is made for the page and one for control.
std::string random_token() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        unsigned v = rd();
        out += hex[v & 15];
        out += hex[(v >> 4) & 15];
    }
    return out;
}

// The value of one cookie of the request; empty when absent.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    // Walks every Cookie header and each ;-separated pair in it, dropping leading spaces; the
    // first pair whose name matches exactly wins. Requiring '=' right after the name stops a
    // cookie named zv_token_80801 from matching zv_token_8080.
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        std::string_view all = header;
        while (!all.empty()) {
            auto end = all.find(';');
            auto part = all.substr(0, end);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
                return std::string(part.substr(name.size() + 1));
            // npos means the last pair has just been examined.
            if (end == std::string_view::npos) break;
            all.remove_prefix(end + 1);
        }
    }
    return {};
}

// Sets the status and a plain-text reason; no-store keeps refusals out of caches.
void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(why, "text/plain");
}

}  // namespace

// ---- push messages ------------------------------------------------------------

void PushQueue::push(std::string message) {
    {
        // With no stream attached, messages wait in backlog_. With streams attached, each stream
        // gets its own copy, so several open pages all see every message.
        std::lock_guard lk(m_);
        if (streams_.empty()) backlog_.push_back(std::move(message));
        else
            for (auto& [id, q] : streams_) q.push_back(message);
    }
    cv_.notify_all();
}

std::uint64_t PushQueue::attach() {
    std::lock_guard lk(m_);
    std::uint64_t id = next_stream_++;
    // The new stream's queue is empty, so the swap hands it the whole backlog and leaves backlog_
    // empty for later streams.
    streams_[id].swap(backlog_);
    return id;
}

void PushQueue::detach(std::uint64_t stream) {
    std::lock_guard lk(m_);
    streams_.erase(stream);
}

std::optional<std::vector<std::string>> PushQueue::take(std::uint64_t stream) {
    std::unique_lock lk(m_);
    // A bounded wait, so a stream whose page went away is noticed.
    cv_.wait_for(lk, std::chrono::milliseconds(500), [&] { return stopping_ || !streams_[stream].empty(); });
    // Stopping takes precedence: messages still queued are not delivered.
    if (stopping_) return std::nullopt;
    auto& q = streams_[stream];
    std::vector<std::string> out(q.begin(), q.end());
    q.clear();
    return out;
}

void PushQueue::put_back(std::uint64_t stream, std::vector<std::string> messages) {
    std::lock_guard lk(m_);
    auto& q = streams_[stream];
    // Messages a failed write did not send go back at the front, so they stay ahead of newer ones.
    q.insert(q.begin(), messages.begin(), messages.end());
}

void PushQueue::clear_backlog() {
    std::lock_guard lk(m_);
    backlog_.clear();
}

void PushQueue::stop() {
    {
        std::lock_guard lk(m_);
        // Set under the lock, so a waiter cannot miss it between its predicate check and its wait.
        stopping_ = true;
    }
    cv_.notify_all();
}

// Records the event in the headless app first, then pushes it only when the hub builds a message
// for it. The base status is ignored and success is returned.
Status LoopbackApp::emit(const std::string& event, const Json& payload) {
    (void)HeadlessApp::emit(event, payload);
    if (auto message = hub_.message_for(event, payload))
        push_.push(message->dump(-1, ' ', false, Json::error_handler_t::replace));
    return {};
}

// ---- the host -------------------------------------------------------------------

LoopbackHost::LoopbackHost(HostOptions options, AssetTable assets, std::string csp, ShellPermissions permissions)
    : options_(std::move(options)),
      assets_(std::move(assets), std::move(csp)),
      page_token_(random_token()),
      control_token_(random_token()),
      bridge_(std::make_unique<Bridge>(std::move(permissions), [this](const std::string& name, Json args, Reply reply) {
          // Bridge calls for core commands go to invoke_handler with the app, adapting the
          // bridge's single Reply into the two-callback Responder.
          Responder responder{[reply](Json v) { reply(true, std::move(v)); },
                              [reply](Json v) { reply(false, std::move(v)); }};
          return invoke_handler(app_, name, std::move(args), std::move(responder));
      })) {}

// Stopping on destruction ends the threads and observers that capture this before the members go.
LoopbackHost::~LoopbackHost() { stop(); }

// port_ is set when start binds, so the origin, the entry address and the cookie name are
// meaningful only after start.
std::string LoopbackHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHost::enter_address() const { return origin() + "/__zv/enter?token=" + page_token_; }

std::string LoopbackHost::cookie_name() const { return "zv_token_" + std::to_string(port_); }

// Appends each line to the optional log file, which is opened per line in append mode, and keeps
// the line for the /log route. log_m_ orders lines from concurrent loggers.
void LoopbackHost::record_line(std::string line) {
    std::lock_guard lk(log_m_);
    if (!options_.log_file.empty()) {
        std::ofstream out(options_.log_file, std::ios::app);
        out << line << '\n';
    }
    log_lines_.push_back(std::move(line));
}

void LoopbackHost::push(const Json& message) {
    push_.push(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void LoopbackHost::start() {
    // Registered before anything else starts, so lines from the service and from setup_app are
    // captured too.
    log_observer_ = log::add_observer([this](log::Level level, std::string_view target, std::string_view message) {
        static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
        record_line(std::string(names[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                    std::string(message));
    });

    // The stand-in order service, in this process so the test can script it.
    fake::FakeService::Options so;
    so.sample_orders = options_.orders;
    so.preparing_orders = options_.preparing;
    service_ = std::make_unique<fake::FakeService>(so);
    // The service's address then goes into ZV_API_BASE, before setup_app runs.
    service_->start();
    ::setenv("ZV_API_BASE", service_->api_base().c_str(), 1);

    // The session lives in memory, never in the machine's keyring.
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    if (options_.session) {
        // Stores a JSON object with jwt and refresh_token issued for the service's user 3, so the
        // core starts with a session.
        auto [jwt, refresh] = service_->issue_tokens(3);  // "lab@zelvora.test"
        store->put(Json{{"jwt", jwt}, {"refresh_token", refresh}}.dump());
    }
    // Installed before setup_app, so the core's session comes from this store.
    platform::override_credential_store(store);

    // 24 worker threads: /ipc, /__zv/test/invoke and held faults each block a thread until an
    // answer arrives, and each open event stream holds one too.
    server_.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_.set_payload_max_length(16u << 20);
    server_.set_keep_alive_timeout(2);
    // Binds any free port on loopback. That port then names the origin and the cookie, and it is
    // the only Host header accepted.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");

    app_ = std::make_shared<LoopbackApp>(options_.data_dir, events_, push_);
    register_features();
    register_control();

    // Runs before every route. Host is checked first for all paths. Next come the entry route,
    // which carries its token in the query, then the control routes by header, and then the cookie
    // for everything else.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!host_header_ok(req)) {
            refuse(res, 421, "wrong host");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path == "/__zv/enter") return httplib::Server::HandlerResponse::Unhandled;
        if (req.path.starts_with("/__zv/test/")) {
            if (req.get_header_value(kControlHeader) != control_token_) {
                refuse(res, 403, "control token missing or wrong");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (!has_page_token(req)) {
            log::warn(kTarget, "refused {} {}: no valid token", req.method, req.path.substr(0, 64));
            refuse(res, 403, "token missing or wrong");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server_.Get("/__zv/enter", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("token") != page_token_) {
            log::warn(kTarget, "refused an entry with a wrong token");
            return refuse(res, 403, "token missing or wrong");
        }
        // Only a path of this origin: never another site.
        std::string to = req.has_param("to") ? req.get_param_value("to") : "/";
        // Keeps only a same-origin path. A full URL, a protocol-relative //host, or any backslash
        // falls back to /.
        if (!to.starts_with("/") || to.starts_with("//") || to.find('\\') != std::string::npos) to = "/";
        // HttpOnly keeps the token out of page scripts, and SameSite=Strict keeps it off other
        // sites' requests. The 303 then loads the target with the cookie set.
        res.set_header("Set-Cookie", cookie_name() + "=" + page_token_ + "; Path=/; HttpOnly; SameSite=Strict");
        // Tells the page it runs on this host (see the page's bridge).
        res.set_header("Set-Cookie", "zv_host=loopback; Path=/; SameSite=Strict");
        res.set_header("Cache-Control", "no-store");
        res.set_redirect(to, 303);
    });
    server_.Post("/ipc", [this](const httplib::Request& req, httplib::Response& res) { serve_ipc(req, res); });
    server_.Get("/ipc/events", [this](const httplib::Request& req, httplib::Response& res) { serve_events(req, res); });
    // The catch-all GET is registered last, so the more specific routes above are matched first.
    server_.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_page(req, res); });

    // setup_app runs after the routes exist but before listening, so no request reaches a
    // half-set-up app.
    auto st = setup_app(app_);
    if (!st) throw std::runtime_error("setup_app: " + st.error().message());
    // listen_after_bind uses the socket bound above. The loop then waits at most 5 s (500 × 10 ms)
    // for the server to report running.
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log::info(kTarget, "page served at {}", origin());
}

// Releases in dependency order. Held answers and event streams go first so server threads can
// finish; then the server, then the app and service, and finally the log observer, which is
// removed at most once.
void LoopbackHost::stop() {
    // A held answer never keeps the core or the service from ending.
    {
        std::lock_guard lk(hold_m_);
        holds_ending_ = true;
    }
    hold_cv_.notify_all();
    push_.stop();
    if (server_thread_.joinable()) {
        server_.stop();
        server_thread_.join();
    }
    if (app_) app_->shutdown();
    if (service_) service_->stop();
    if (log_observer_ >= 0) log::remove_observer(log_observer_);
    log_observer_ = -1;
}

bool LoopbackHost::host_header_ok(const httplib::Request& req) const {
    // A name that resolves here by rebinding never reaches the page's host.
    return req.get_header_value("Host") == "127.0.0.1:" + std::to_string(port_);
}

// The token must come from the port-specific cookie set by /__zv/enter. A missing cookie gives an
// empty string, which never equals the 64-character token.
bool LoopbackHost::has_page_token(const httplib::Request& req) const {
    return cookie_value(req, cookie_name()) == page_token_;
}

// ---- the page's files -------------------------------------------------------------

void LoopbackHost::serve_page(const httplib::Request& req, httplib::Response& res) {
    // Only requests that passed the token check get here; an unknown path gets 404.
    auto asset = assets_.serve(req.path);
    if (!asset) return refuse(res, 404, "not found");
    // A new load of the page starts with no listeners, as in the web view.
    if (req.get_header_value("Sec-Fetch-Dest") == "document") {
        // Only top-level document loads clear listeners and drop the backlog; fetches of scripts
        // and styles leave them alone.
        events_.clear();
        push_.clear_backlog();
    }
    if (asset->csp) res.set_header("Content-Security-Policy", *asset->csp);
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(asset->bytes), asset->mime);
}

// ---- the bridge -----------------------------------------------------------------------

void LoopbackHost::serve_ipc(const httplib::Request& req, httplib::Response& res) {
    // The engine states the calling document's origin; only the page's own
    // passes, and only from a request the browser made for that origin.
    std::string from = req.get_header_value("Origin");
    std::string site = req.get_header_value("Sec-Fetch-Site");
    // Origin must be present and equal to this host's. Sec-Fetch-Site may be absent, but when it
    // is present it must be same-origin.
    if (from != origin() || (!site.empty() && site != "same-origin")) {
        log::warn(kTarget, "refused bridge call from origin {}", from.empty() ? "(none)" : from.substr(0, 64));
        return refuse(res, 403, "origin not allowed");
    }
    auto call = parse_ipc_body(req.body);
    if (!call) return refuse(res, 400, "malformed bridge call");
    // Every accepted call is marked as coming from the main window.
    call->origin = RequestOrigin{true, "main", "main"};

    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto fut = answer->get_future();
    bridge_->handle(*call, [answer, answered](bool ok, Json value) {
        if (answered->exchange(true)) return;  // exactly one answer
        answer->set_value(ipc_envelope(ok, value));
    });
    res.set_header("Cache-Control", "no-store");
    // Blocks this worker until the bridge answers, however long the command takes.
    res.set_content(fut.get(), "application/json");
}

void LoopbackHost::serve_events(const httplib::Request& req, httplib::Response& res) {
    std::string from = req.get_header_value("Origin");
    std::string site = req.get_header_value("Sec-Fetch-Site");
    // Unlike /ipc, a missing Origin is accepted here, since browsers may omit it on a same-origin
    // GET such as an event stream.
    if ((!from.empty() && from != origin()) || (!site.empty() && site != "same-origin")) {
        log::warn(kTarget, "refused event stream for origin {}", from.empty() ? "(none)" : from.substr(0, 64));
        return refuse(res, 403, "origin not allowed");
    }
    // Attaching before the provider runs lets this stream take any backlog queued while no page
    // listened.
    const std::uint64_t stream = push_.attach();
    res.set_header("Cache-Control", "no-store");
    auto opened = std::make_shared<bool>(false);
    // The releaser detaches the stream however it ended, so later pushes stop copying messages to
    // it.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, opened](size_t, httplib::DataSink& sink) {
            // The first call writes an event-stream comment, so the browser sees the stream open
            // without waiting for a message.
            if (!*opened) {
                *opened = true;
                static const std::string hello = ": stream open\n\n";
                return sink.write(hello.data(), hello.size());
            }
            if (!sink.is_writable()) return false;
            // take waits up to 500 ms. An empty list writes nothing and returns true, so the
            // provider is called again. nullopt means the queue is stopping, and the stream ends.
            auto messages = push_.take(stream);
            if (!messages) {
                sink.done();
                return true;
            }
            for (size_t i = 0; i < messages->size(); ++i) {
                std::string frame = "data: " + (*messages)[i] + "\n\n";
                if (!sink.write(frame.data(), frame.size())) {
                    // Messages from the failed one onward go back to this stream's queue, and
                    // returning false ends the stream. With three messages and a failed write at
                    // index 1, messages 1 and 2 are put back.
                    push_.put_back(stream, {messages->begin() + static_cast<std::ptrdiff_t>(i), messages->end()});
                    return false;
                }
            }
            return true;
        },
        [this, stream](bool) { push_.detach(stream); });
}

// ---- the shell features the page uses -----------------------------------------------------

void LoopbackHost::register_features() {
    Bridge& b = *bridge_;
    // Event listening goes through the shared event features, and events the page emits reach the
    // app as if the core had emitted them.
    add_event_features(b, events_, [this](const std::string& event, const Json& payload) { (void)app_->emit(event, payload); });

    b.add_feature("plugin:app|version", [](const IpcRequest&, Reply r) { r(true, kAppVersion); });
    b.add_feature("plugin:app|name", [](const IpcRequest&, Reply r) { r(true, kProductName); });
    b.add_feature("plugin:log|log", [](const IpcRequest& q, Reply r) {
        write_page_log(q.args);
        r(true, nullptr);
    });

    b.add_feature("plugin:dialog|open", [this](const IpcRequest& q, Reply r) {
        Json answer;
        {
            std::lock_guard lk(script_.m);
            // Every dialog call is recorded for /state and answered with the scripted value, which
            // is copied under the lock so the reply is sent outside it.
            script_.dialogs.push_back(q.args.contains("options") ? q.args["options"] : Json::object());
            answer = script_.dialog_open;
        }
        r(true, answer);
    });
    b.add_feature("plugin:dialog|message", [this](const IpcRequest& q, Reply r) {
        bool answer;
        {
            std::lock_guard lk(script_.m);
            script_.dialogs.push_back(q.args);
            answer = script_.dialog_message;
        }
        r(true, answer);
    });

    // Opening a link and revealing a file share one recorder; nothing is actually opened.
    auto opened = [this](const IpcRequest& q, Reply r) {
        {
            std::lock_guard lk(script_.m);
            script_.opened.push_back(q.args);
        }
        r(true, nullptr);
    };
    b.add_feature("plugin:opener|open_url", opened);
    b.add_feature("plugin:opener|reveal_item_in_dir", opened);

    b.add_feature("plugin:process|restart", [this](const IpcRequest&, Reply r) {
        {
            std::lock_guard lk(script_.m);
            ++script_.restarts;
        }
        log::info(kTarget, "restart requested");
        r(true, nullptr);
    });

    // The updater, as the shell's feature answers: an offer described with a
    // request id, progress on the page's channel, then the outcome.
    b.add_feature("plugin:updater|check", [this](const IpcRequest&, Reply r) {
        std::lock_guard lk(script_.m);
        const Json& c = script_.update_check;
        // update_check scripts the answer. An object with error fails the check, and a non-object
        // reports no update. Any other object describes an offer whose version defaults to 3.2.0.
        if (c.is_object() && c.contains("error")) return r(false, c["error"]);
        if (!c.is_object()) return r(true, nullptr);
        UpdateOffer offer;
        offer.current_version = kAppVersion;
        offer.version = c.value("version", std::string("3.2.0"));
        if (c.contains("date") && c["date"].is_string()) offer.date = c["date"].get<std::string>();
        offer.body = c.value("body", std::string());
        offer.raw_json = c;
        // next_rid_ is read and advanced under script_.m, so concurrent checks get distinct ids.
        r(true, UpdaterFeature::describe(next_rid_++, offer));
    });
    auto install = [this](const char* command) {
        return [this, command](const IpcRequest& q, Reply r) {
            // A missing rid and a non-integer rid get the same error text.
            if (!q.args.contains("rid") || !q.args["rid"].is_number_integer())
                return r(false, "invalid args `rid` for command `updater`: missing or not an integer");
            std::optional<std::int64_t> channel =
                q.args.contains("onEvent") ? channel_id(q.args["onEvent"]) : std::nullopt;
            Json plan;
            {
                std::lock_guard lk(script_.m);
                script_.installs.push_back(Json{{"rid", q.args["rid"]}, {"command", command}});
                plan = script_.update_install;
            }
            // The install runs on a detached thread, so the bridge call stays open while progress
            // is pushed and until the plan's outcome is replied.
            std::thread([this, plan, channel, r] {
                std::int64_t index = 0;
                // Each message on the channel takes the next index from 0, and channel_end
                // receives the count sent. A plan with two chunks sends Started, Progress,
                // Progress and Finished as 0 to 3, then ends with 4.
                auto send = [&](Json m) {
                    if (channel) push(channel_message(*channel, index++, m));
                };
                Json started = Json::object();
                if (plan.contains("contentLength")) started["contentLength"] = plan["contentLength"];
                send(UpdaterFeature::progress("Started", started));
                if (plan.contains("chunks") && plan["chunks"].is_array())
                    for (auto& c : plan["chunks"]) send(UpdaterFeature::progress("Progress", Json{{"chunkLength", c}}));
                if (plan.value("hold", false)) {
                    // The test lets the install finish when it has seen what it
                    // looks for.
                    std::unique_lock lk(script_.m);
                    script_.cv.wait(lk, [&] { return script_.install_released; });
                }
                // An error in the plan skips Finished, but the channel is still ended before the
                // call fails with that error.
                bool failed = plan.contains("error");
                if (!failed) send(UpdaterFeature::progress("Finished", nullptr));
                if (channel) push(channel_end(*channel, index));
                if (failed) r(false, plan["error"]);
                else r(true, nullptr);
            }).detach();
        };
    };
    b.add_feature("plugin:updater|download_and_install", install("download_and_install"));
    b.add_feature("plugin:updater|download", install("download"));
    // Both answer success and do nothing else.
    b.add_feature("plugin:updater|install", [](const IpcRequest&, Reply r) { r(true, nullptr); });
    b.add_feature("plugin:resources|close", [](const IpcRequest&, Reply r) { r(true, nullptr); });
}

}  // namespace zv::loopback
