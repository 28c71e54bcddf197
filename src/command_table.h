// The command table on the bridge: the 27 command names, how their arguments
// are read from the page's JSON object, and how each call is answered exactly
// once. Subsystems register the bodies of their own commands; a name whose
// body is not registered is unknown ("Command {} not found").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_ctx.h"
#include "app_handle.h"
#include "json.h"
#include "result.h"

namespace zv {

// How one answer goes back to the page: success or failure, each a JSON value.
struct Responder {
    std::function<void(Json)> resolve;
    std::function<void(Json)> reject;
};

// An argument that cannot be taken: answered as
// "invalid args `{key}` for command `{command}`: {message}".
struct ArgError {
    std::string key;
    std::string message;
};

// Reads the camelCase arguments of one call by the JSON reader's ordinary
// rules; each getter throws ArgError.
class CommandArgs {
public:
    CommandArgs(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

    std::string text(const char* key) const;
    bool boolean(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::optional<std::int64_t> opt_integer(const char* key) const;
    std::vector<std::string> texts(const char* key) const;
    // Any JSON value; a missing key is an error, null is a value.
    Json any(const char* key) const;
    // The raw value for an owner's own reader (which throws ArgError with
    // type_error_message for bad members). Missing key is an error.
    const Json& required(const char* key) const;

    const std::string& command() const { return command_; }

    // serde-style message, e.g. "invalid type: integer `5`, expected a string".
    static std::string type_error_message(const Json& got, std::string_view expected);

private:
    std::string command_;
    Json args_;
};

struct CommandCall {
    AppHandlePtr app;
    std::shared_ptr<AppCtx> ctx;
    CommandArgs args;
};

enum class Runs { Main, Task };

// A command body: its answer value, or an AppError sent as its JSON object.
using CommandBody = std::function<Result<Json>(CommandCall&)>;

// The 27 names, in the table's order.
const std::vector<std::string_view>& command_names();

// Registers the body of one of the 27 commands (once per process; a second
// registration replaces the first).
void register_command(std::string_view name, Runs runs, CommandBody body);
bool command_registered(std::string_view name);

// Dispatches one call. False when `name` is not a registered command: the
// shell then rejects the call with "Command {name} not found". Otherwise the
// call is answered exactly once through `responder`, now (Runs::Main) or from
// a task (Runs::Task), also when the body throws.
bool dispatch_command(const AppHandlePtr& app, const std::string& name, Json args, Responder responder);

std::string command_not_found_text(const std::string& name);

}  // namespace zv
