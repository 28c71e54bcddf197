/*
 * Routes each page call through Bridge::handle. The caller's origin and window are checked first.
 * A feature command must then pass the permission check and be registered, and any other name goes
 * to the core's command table. FeatureArgs reads a feature's arguments strictly and turns a wrong
 * type into a FeatureArgError, which handle answers as an error. parse_ipc_body and ipc_envelope
 * are the two ends of the wire format. EventHub keeps the page's listener ids under its mutex and
 * builds the push messages for emit, and the channel helpers build the other two push message
 * kinds.
 */
#include "shell/bridge.h"

#include <atomic>

#include "command_table.h"
#include "log.h"
#include "json_nesting.h"

namespace zv {

void Bridge::handle(const IpcRequest& request, const Reply& given) const {
    // One answer per call, whatever a handler does after answering.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [given, answered](bool ok, Json value) {
        if (!answered->exchange(true)) given(ok, std::move(value));
    };
    // Nothing from another origin, another frame or another window reaches
    // the program: not its own commands, not the features.
    if (!request.origin.local || request.origin.window_label != "main") {
        reply(false, not_allowed_text(request.cmd));
        return;
    }
    try {
        // Permissions are checked before the handler lookup, so a refused command gets the refusal
        // even when this shell has no handler for it.
        if (is_feature_command(request.cmd)) {
            if (auto refusal = permissions_.check(request.cmd, request.origin)) {
                reply(false, *refusal);
                return;
            }
            auto it = features_.find(request.cmd);
            if (it == features_.end()) {
                reply(false, "Command " + request.cmd + " not implemented by this shell");
                return;
            }
            it->second(request, reply);
            return;
        }
        // An empty core_ and a core_ that returns false both get the unknown-command answer.
        if (!core_ || !core_(request.cmd, request.args, reply)) reply(false, command_not_found_text(request.cmd));
    } catch (const FeatureArgError& e) {
        reply(false, e.what());
    } catch (const std::exception& e) {
        // The command is cut to 64 characters so that a long name from the page does not swell the
        // log line.
        log::warn("zv_shell", "bridge call {} failed: {}", request.cmd.substr(0, 64), e.what());
        reply(false, "invalid args for command `" + request.cmd + "`: " + e.what());
    } catch (...) {
        reply(false, "invalid args for command `" + request.cmd + "`");
    }
}

// features_ is a std::map, so the names come out sorted.
std::vector<std::string> Bridge::feature_names() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : features_) names.push_back(name);
    return names;
}

// A null value counts as absent, so every reader below returns its default for {"key": null} as
// for a missing key. Arguments that are not an object have no keys at all.
const Json* FeatureArgs::find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

void FeatureArgs::fail(const char* key, const std::string& why) const {
    throw FeatureArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

std::optional<std::string> FeatureArgs::text(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "not a string");
    return v->get<std::string>();
}

std::optional<bool> FeatureArgs::flag(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) fail(key, "not a boolean");
    return v->get<bool>();
}

std::optional<std::int64_t> FeatureArgs::integer(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) fail(key, "not an integer");
    return v->get<std::int64_t>();
}

// A missing object yields empty arguments under the same command name. Reads from it then return
// defaults, and a later failure still names the command.
FeatureArgs FeatureArgs::object(const char* key) const {
    const Json* v = find(key);
    if (!v) return FeatureArgs(Json::object(), command_);
    if (!v->is_object()) fail(key, "not an object");
    return FeatureArgs(*v, command_);
}

// One non-string item fails the whole list; no partial list is returned.
std::vector<std::string> FeatureArgs::texts(const char* key) const {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (!v) return out;
    if (!v->is_array()) fail(key, "not a list");
    for (const auto& item : *v) {
        if (!item.is_string()) fail(key, "not a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// text() already throws for a value of the wrong type, so this message is reached only for a
// missing or null value.
std::string FeatureArgs::required_text(const char* key) const {
    auto v = text(key);
    if (!v) fail(key, "missing or not a string");
    return *v;
}

std::int64_t FeatureArgs::required_integer(const char* key) const {
    auto v = integer(key);
    if (!v) fail(key, "missing or not an integer");
    return *v;
}

// The nesting check runs before parsing. parse is called with exceptions off, so bad JSON comes
// back discarded rather than thrown. Without "args" the request keeps its default empty object,
// while an "args" that is not an object rejects the whole body.
std::optional<IpcRequest> parse_ipc_body(std::string_view body) {
    if (!json_nesting_within(body)) return std::nullopt;
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("cmd") || !j["cmd"].is_string()) return std::nullopt;
    IpcRequest r;
    r.cmd = j["cmd"].get<std::string>();
    if (j.contains("args")) {
        if (!j["args"].is_object()) return std::nullopt;
        r.args = j["args"];
    }
    return r;
}

// error_handler_t::replace substitutes invalid UTF-8 instead of throwing, so any answer value can
// be written. Example: ok = false with "no" gives {"err":"no"}.
std::string ipc_envelope(bool ok, const Json& value) {
    Json e = Json::object();
    e[ok ? "ok" : "err"] = value;
    return e.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page's callback id doubles as the listener id, and the set holds each id once. Listening
// twice with one handler therefore registers it once, and one unlisten removes it.
std::int64_t EventHub::listen(const std::string& event, std::int64_t handler) {
    std::lock_guard lk(m_);
    listeners_[event].insert(handler);
    return handler;
}

void EventHub::unlisten(const std::string& event, std::int64_t id) {
    std::lock_guard lk(m_);
    if (auto it = listeners_.find(event); it != listeners_.end()) it->second.erase(id);
}

void EventHub::clear() {
    std::lock_guard lk(m_);
    listeners_.clear();
}

// Handlers are copied out under the lock and the message is built after the lock is released. An
// event id is spent only when someone listens, starting at 1.
std::optional<Json> EventHub::message_for(const std::string& event, const Json& payload) {
    Json handlers = Json::array();
    std::int64_t id;
    {
        std::lock_guard lk(m_);
        auto it = listeners_.find(event);
        if (it == listeners_.end() || it->second.empty()) return std::nullopt;
        for (auto h : it->second) handlers.push_back(h);
        id = next_event_id_++;
    }
    Json record = Json::object();
    record["event"] = event;
    record["id"] = id;
    record["payload"] = payload;
    Json msg = Json::object();
    msg["kind"] = "event";
    msg["handlers"] = std::move(handlers);
    msg["record"] = std::move(record);
    return msg;
}

// Only decimal digits may follow the prefix, with no sign. The test before each digit keeps id *
// 10 + digit within INT64_MAX. Example: "__CHANNEL__:42" gives 42, while "__CHANNEL__:" and
// "__CHANNEL__:4a" give nothing.
std::optional<std::int64_t> channel_id(const Json& arg) {
    if (!arg.is_string()) return std::nullopt;
    const auto& s = arg.get_ref<const std::string&>();
    static const std::string prefix = "__CHANNEL__:";
    if (!s.starts_with(prefix) || s.size() == prefix.size()) return std::nullopt;
    std::int64_t id = 0;
    for (size_t i = prefix.size(); i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9' || id > (INT64_MAX - 9) / 10) return std::nullopt;
        id = id * 10 + (s[i] - '0');
    }
    return id;
}

Json channel_message(std::int64_t id, std::int64_t index, const Json& message) {
    Json m = Json::object();
    m["kind"] = "channel";
    m["id"] = id;
    m["index"] = index;
    m["message"] = message;
    return m;
}

Json channel_end(std::int64_t id, std::int64_t index) {
    Json m = Json::object();
    m["kind"] = "channel-end";
    m["id"] = id;
    m["index"] = index;
    return m;
}

// A wrong-typed argument throws FeatureArgError out of this function.
void write_page_log(const Json& raw) {
    FeatureArgs args(raw, "log");
    // A missing level means 3 (Info). Levels of 1 or less map to Trace, and 5 or more map to
    // Error.
    std::int64_t level = args.integer("level").value_or(3);
    std::string message = args.text("message").value_or("");
    std::string target = "webview";
    // The page's location becomes the target only when it starts with "webview", and it is cut to
    // 200 characters. Anything else is logged under "webview".
    if (auto loc = args.text("location"); loc && loc->starts_with("webview")) target = loc->substr(0, 200);
    log::Level l = level <= 1   ? log::Level::Trace
                   : level == 2 ? log::Level::Debug
                   : level == 3 ? log::Level::Info
                   : level == 4 ? log::Level::Warn
                                : log::Level::Error;
    log::write(l, target, message);
}

// The hub is captured by reference, so it must outlive the bridge's features.
void add_event_features(Bridge& b, EventHub& hub, std::function<void(const std::string&, const Json&)> emit) {
    b.add_feature("plugin:event|listen", [&hub](const IpcRequest& q, Reply r) {
        FeatureArgs args(q.args, "listen");
        auto event = args.required_text("event");
        // The answer is the page's own handler id, which unlisten later receives as "eventId".
        r(true, hub.listen(event, args.required_integer("handler")));
    });
    b.add_feature("plugin:event|unlisten", [&hub](const IpcRequest& q, Reply r) {
        FeatureArgs args(q.args, "unlisten");
        auto event = args.required_text("event");
        hub.unlisten(event, args.required_integer("eventId"));
        r(true, nullptr);
    });
    // emit and emit_to share this handler. No target argument is read, and the event goes out
    // through emit just as one from the core would. A missing payload is sent as null.
    auto page_emit = [emit = std::move(emit)](const IpcRequest& q, Reply r) {
        auto event = FeatureArgs(q.args, "emit").required_text("event");
        emit(event, q.args.contains("payload") ? q.args["payload"] : Json(nullptr));
        r(true, nullptr);
    };
    b.add_feature("plugin:event|emit", page_emit);
    b.add_feature("plugin:event|emit_to", page_emit);
}

}  // namespace zv
