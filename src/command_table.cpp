/*
 * Keeps a process-wide table that maps each command name to its body and the thread it runs on,
 * and runs calls against that table. dispatch_command copies the entry under the table's lock and
 * wraps the responder so that only one answer goes out. It then either runs the body at once on
 * the calling thread or hands it to the task pool. The CommandArgs readers throw ArgError for a
 * missing or ill-typed argument. run_call turns that, any other exception, or an error Result into
 * a rejection.
 */
#include "command_table.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "json_describe.h"
#include "log.h"
#include "runtime/thread_pool.h"

namespace zv {

namespace {

struct Entry {
    Runs runs;
    CommandBody body;
};

struct Registry {
    std::mutex m;
    std::map<std::string, Entry, std::less<>> entries;
};

Registry& registry() {
    // The registry is allocated and never destroyed, so it stays usable while other static objects
    // are being destroyed at exit.
    static auto* r = new Registry();
    return *r;
}

// Delivers at most one answer, whatever the path the call takes.
class OnceResponder {
public:
    explicit OnceResponder(Responder r) : r_(std::move(r)) {}
    // exchange(true) lets only the first of resolve or reject through. Any later call does
    // nothing, even when the first call found no callback set.
    void resolve(Json v) {
        if (!done_.exchange(true) && r_.resolve) r_.resolve(std::move(v));
    }
    void reject(Json v) {
        if (!done_.exchange(true) && r_.reject) r_.reject(std::move(v));
    }

private:
    Responder r_;
    std::atomic<bool> done_{false};
};

void run_call(const std::shared_ptr<OnceResponder>& reply, const std::string& name, const Entry& entry,
              CommandCall& call) {
    try {
        Result<Json> r = entry.body(call);
        if (r.ok())
            reply->resolve(std::move(r).value());
        else
            reply->reject(r.error().to_json());
    } catch (const ArgError& e) {
        reply->reject(Json(fmt::format("invalid args `{}` for command `{}`: {}", e.key, name, e.message)));
    } catch (const std::exception& e) {
        log::error(log::kLib, "command {} failed: {}", name, e.what());
        reply->reject(AppError::other(std::string("internal error: ") + e.what()).to_json());
    } catch (...) {
        log::error(log::kLib, "command {} failed", name);
        reply->reject(AppError::other("internal error").to_json());
    }
}

}  // namespace

std::string CommandArgs::type_error_message(const Json& got, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json_value_description(got), expected);
}

const Json& CommandArgs::required(const char* key) const {
    // A key that is present with the value null passes here. The typed readers then reject null by
    // its type.
    if (!args_.is_object() || !args_.contains(key))
        throw ArgError{key, fmt::format("command {} missing required key {}", command_, key)};
    return args_[key];
}

std::string CommandArgs::text(const char* key) const {
    const Json& v = required(key);
    if (!v.is_string()) throw ArgError{key, type_error_message(v, "a string")};
    return v.get<std::string>();
}

bool CommandArgs::boolean(const char* key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) throw ArgError{key, type_error_message(v, "a boolean")};
    return v.get<bool>();
}

static std::int64_t read_i64(const char* key, const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    // Unsigned values up to INT64_MAX convert. A larger one, such as 18446744073709551615, fails
    // with "invalid value: integer `18446744073709551615`, expected i64". Other value kinds get a
    // type error that expects "i64".
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        throw ArgError{key, fmt::format("invalid value: integer `{}`, expected i64", u)};
    }
    throw ArgError{key, CommandArgs::type_error_message(v, "i64")};
}

std::int64_t CommandArgs::integer(const char* key) const { return read_i64(key, required(key)); }

std::optional<std::int64_t> CommandArgs::opt_integer(const char* key) const {
    // An absent key, a null value, or args that are not an object give nothing. Any other value is
    // read as strictly as integer() reads it.
    if (!args_.is_object() || !args_.contains(key) || args_[key].is_null()) return std::nullopt;
    return read_i64(key, args_[key]);
}

std::vector<std::string> CommandArgs::texts(const char* key) const {
    const Json& v = required(key);
    if (!v.is_array()) throw ArgError{key, type_error_message(v, "a sequence")};
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // A single element that is not a string fails the whole list.
        if (!e.is_string()) throw ArgError{key, type_error_message(e, "a string")};
        out.push_back(e.get<std::string>());
    }
    return out;
}

Json CommandArgs::any(const char* key) const { return required(key); }

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = {
        "get_app_version", "get_settings", "update_settings", "check_folder", "login", "logout",
        "restore_session", "sync_now", "list_orders", "get_licenses", "get_order_statuses",
        "set_order_status", "set_orders_status", "enqueue_downloads", "enqueue_backlog",
        "count_pending_backlog", "retry_file", "open_download_folder", "open_order_folder",
        "get_queue_state", "pause_queue", "resume_queue", "cancel_download", "get_printers",
        "print_cards", "open_summary_pdf", "fetch_summary_pdf"};
    return names;
}

void register_command(std::string_view name, Runs runs, CommandBody body) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    // Registering a name again replaces its earlier entry.
    r.entries[std::string(name)] = Entry{runs, std::move(body)};
}

bool command_registered(std::string_view name) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    // std::less<> lets the string_view be looked up without building a std::string.
    return r.entries.find(name) != r.entries.end();
}

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(const AppHandlePtr& app, const std::string& name, Json args, Responder responder) {
    Entry entry;
    {
        auto& r = registry();
        std::lock_guard lk(r.m);
        auto it = r.entries.find(name);  // exact, case-sensitive
        // For an unknown name the function returns false and never calls the responder.
        if (it == r.entries.end()) return false;
        // The entry is copied so the body runs outside the lock. A later register_command then
        // cannot change a call that is already dispatched.
        entry = it->second;
    }
    auto reply = std::make_shared<OnceResponder>(std::move(responder));
    // Without an app handle the call gets a null ctx.
    std::shared_ptr<AppCtx> ctx = app ? app->ctx() : nullptr;
    // Main commands run synchronously on the caller's thread, and the answer is delivered before
    // dispatch returns.
    if (entry.runs == Runs::Main) {
        CommandCall call{app, ctx, CommandArgs(name, std::move(args))};
        run_call(reply, name, entry, call);
        return true;
    }
    // Argument reading too runs in the task: the main thread never waits.
    task_pool().spawn([reply, name, entry = std::move(entry), app, ctx, args = std::move(args)]() mutable {
        CommandCall call{app, ctx, CommandArgs(name, std::move(args))};
        run_call(reply, name, entry, call);
    });
    return true;
}

}  // namespace zv
