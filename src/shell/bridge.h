// The command bridge between the page and the program, without any toolkit:
// who may call (origin and window), which feature command is allowed, and
// where each call goes (a feature of the shell or the core's command table).
// Every call is answered exactly once through its Reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "json.h"
#include "shell/permissions.h"

namespace zv {

// One answer: resolve (ok = true) or reject with a JSON value. May be called
// from any thread; the shell hands it to its main thread.
using Reply = std::function<void(bool ok, Json value)>;

struct IpcRequest {
    std::string cmd;
    Json args = Json::object();
    RequestOrigin origin;
};

// The core's command table: false when the name is unknown.
using CoreInvoke = std::function<bool(const std::string& name, Json args, Reply reply)>;
using FeatureHandler = std::function<void(const IpcRequest& request, Reply reply)>;

class Bridge {
public:
    Bridge(ShellPermissions permissions, CoreInvoke core)
        : permissions_(std::move(permissions)), core_(std::move(core)) {}

    void add_feature(const std::string& full_name, FeatureHandler handler) { features_[full_name] = std::move(handler); }
    void handle(const IpcRequest& request, const Reply& reply) const;
    const ShellPermissions& permissions() const { return permissions_; }

private:
    ShellPermissions permissions_;
    CoreInvoke core_;
    std::map<std::string, FeatureHandler> features_;
};

// Parses the page's request body {"cmd": text, "args": object}.
std::optional<IpcRequest> parse_ipc_body(std::string_view body);
// The answer body the page's transports read: {"ok": value} or {"err": value}.
std::string ipc_envelope(bool ok, const Json& value);

// Event listeners of the page, by event name. Thread-safe: the core emits
// from any thread.
class EventHub {
public:
    // Registers the page's callback id for `event`; answers the id that
    // unlisten takes.
    std::int64_t listen(const std::string& event, std::int64_t handler);
    void unlisten(const std::string& event, std::int64_t id);
    // The push message for one emission, or nothing when nobody listens.
    std::optional<Json> message_for(const std::string& event, const Json& payload);
    // A page that loads again starts with no listeners.
    void clear();

private:
    std::mutex m_;
    std::map<std::string, std::set<std::int64_t>> listeners_;
    std::int64_t next_event_id_ = 1;
};

// A channel argument travels as "__CHANNEL__:<id>".
std::optional<std::int64_t> channel_id(const Json& arg);
Json channel_message(std::int64_t id, std::int64_t index, const Json& message);
Json channel_end(std::int64_t id, std::int64_t index);

// "plugin:log|log": writes the page's line to the program's log.
void write_page_log(const Json& args);

// A text argument of a feature command; nothing when missing or not a text.
std::optional<std::string> text_arg(const Json& args, const char* key);
// A feature command's refusal of one argument, in the page's usual words.
std::string invalid_args(const char* key, const std::string& command, const std::string& why);

// "plugin:event|listen", "unlisten", "emit" and "emit_to" over `hub`, for
// every host of the page; `emit` sends one event the way the core's go.
void add_event_features(Bridge& bridge, EventHub& hub, std::function<void(const std::string&, const Json&)> emit);

}  // namespace zv
