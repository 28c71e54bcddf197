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
#include <stdexcept>
#include <string>
#include <vector>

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
    // Answers every call exactly once. A handler that throws (arguments of
    // the wrong type, for one) is answered with an error; nothing the page
    // sends ends the program.
    void handle(const IpcRequest& request, const Reply& reply) const;
    const ShellPermissions& permissions() const { return permissions_; }
    // The feature commands this shell answers, in name order.
    std::vector<std::string> feature_names() const;

private:
    ShellPermissions permissions_;
    CoreInvoke core_;
    std::map<std::string, FeatureHandler> features_;
};

// A feature command's arguments, read strictly: a missing (or null) value
// takes its default, a value of another type throws FeatureArgError, which
// the bridge answers as "invalid args `key` for command `name`: ...".
struct FeatureArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FeatureArgs {
public:
    FeatureArgs(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}
    std::optional<std::string> text(const char* key) const;
    std::optional<bool> flag(const char* key) const;
    std::optional<std::int64_t> integer(const char* key) const;
    // An object argument (nested options); empty when missing.
    FeatureArgs object(const char* key) const;
    // A list of texts; empty when missing.
    std::vector<std::string> texts(const char* key) const;
    // Throws for a missing value too.
    std::string required_text(const char* key) const;
    std::int64_t required_integer(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& why) const;

private:
    const Json* find(const char* key) const;
    Json args_;
    std::string command_;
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

// "plugin:event|listen", "unlisten", "emit" and "emit_to" over `hub`, for
// every host of the page; `emit` sends one event the way the core's go.
void add_event_features(Bridge& bridge, EventHub& hub, std::function<void(const std::string&, const Json&)> emit);

}  // namespace zv
