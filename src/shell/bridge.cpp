#include "shell/bridge.h"

#include "command_table.h"
#include "log.h"
#include "json_nesting.h"

namespace zv {

void Bridge::handle(const IpcRequest& request, const Reply& reply) const {
    // Nothing from another origin, another frame or another window reaches
    // the program: not its own commands, not the features.
    if (!request.origin.local || request.origin.window_label != "main") {
        reply(false, not_allowed_text(request.cmd));
        return;
    }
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
    if (!core_ || !core_(request.cmd, request.args, reply)) reply(false, command_not_found_text(request.cmd));
}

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

std::string ipc_envelope(bool ok, const Json& value) {
    Json e = Json::object();
    e[ok ? "ok" : "err"] = value;
    return e.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

void write_page_log(const Json& args) {
    int level = args.contains("level") && args["level"].is_number_integer() ? args["level"].get<int>() : 3;
    std::string message = args.contains("message") && args["message"].is_string() ? args["message"].get<std::string>() : "";
    std::string target = "webview";
    if (args.contains("location") && args["location"].is_string()) {
        auto loc = args["location"].get<std::string>();
        if (loc.starts_with("webview")) target = loc.substr(0, 200);
    }
    log::Level l = level <= 1   ? log::Level::Trace
                   : level == 2 ? log::Level::Debug
                   : level == 3 ? log::Level::Info
                   : level == 4 ? log::Level::Warn
                                : log::Level::Error;
    log::write(l, target, message);
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
}

std::string invalid_args(const char* key, const std::string& command, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + why;
}

void add_event_features(Bridge& b, EventHub& hub, std::function<void(const std::string&, const Json&)> emit) {
    b.add_feature("plugin:event|listen", [&hub](const IpcRequest& q, Reply r) {
        auto event = text_arg(q.args, "event");
        if (!event) return r(false, invalid_args("event", "listen", "missing or not a string"));
        if (!q.args.contains("handler") || !q.args["handler"].is_number_integer())
            return r(false, invalid_args("handler", "listen", "missing or not an integer"));
        r(true, hub.listen(*event, q.args["handler"].get<std::int64_t>()));
    });
    b.add_feature("plugin:event|unlisten", [&hub](const IpcRequest& q, Reply r) {
        auto event = text_arg(q.args, "event");
        if (event && q.args.contains("eventId") && q.args["eventId"].is_number_integer())
            hub.unlisten(*event, q.args["eventId"].get<std::int64_t>());
        r(true, nullptr);
    });
    auto page_emit = [emit = std::move(emit)](const IpcRequest& q, Reply r) {
        auto event = text_arg(q.args, "event");
        if (!event) return r(false, invalid_args("event", "emit", "missing or not a string"));
        emit(*event, q.args.contains("payload") ? q.args["payload"] : Json(nullptr));
        r(true, nullptr);
    };
    b.add_feature("plugin:event|emit", page_emit);
    b.add_feature("plugin:event|emit_to", page_emit);
}

}  // namespace zv
