/*
 * Keeps one process-wide logger behind a mutex. It writes to standard output and, once init is
 * given a folder, also to a rotating file capped in size. write drops lines below Info and formats
 * the rest as "[target] message" with the call site. It then hands the same text to every
 * registered observer. Observers are kept by integer id so they can be removed. write copies them
 * under the lock and calls them after releasing it, so an observer may itself log or remove
 * observers.
 */
#include "log.h"

#include <map>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zv::log {

namespace {

// The file's size cap in bytes, passed to the rotating sink.
constexpr std::size_t kLogFileMax = 40000;
constexpr const char* kLogFileName = "zelvora-gui.log";

using Observer = std::function<void(Level, std::string_view, std::string_view, const Site&)>;

struct State {
    std::mutex m;
    std::shared_ptr<spdlog::logger> logger;
    // This flag stops a repeated init from adding a second file sink.
    bool file_added = false;
    std::map<int, Observer> observers;
    int next_id = 1;
};

State& state() {
    // The state is allocated and never deleted, so it is never destroyed while threads are still
    // logging at exit.
    static auto* s = new State();  // outlives every thread that may still log at exit
    return *s;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_stdout_logger() {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto lg = std::make_shared<spdlog::logger>("zv", sink);
    lg->set_pattern("[%Y-%m-%d][%H:%M:%S][%l]%v");
    lg->set_level(spdlog::level::info);
    // Every line that passes enabled() is at Info or above, so each one is flushed at once.
    lg->flush_on(spdlog::level::info);
    return lg;
}

}  // namespace

void init_stdout() {
    auto& s = state();
    std::lock_guard lk(s.m);
    if (!s.logger) s.logger = make_stdout_logger();
}

// The file sink is added to the same logger init_stdout made. Once a file is added, a later init
// with another folder does nothing.
void init(const std::filesystem::path& log_dir) {
    auto& s = state();
    std::lock_guard lk(s.m);
    if (!s.logger) s.logger = make_stdout_logger();
    if (s.file_added) return;
    std::error_code ec;
    // A failure here is ignored. If the folder is missing, the sink constructor throws and the
    // catch below leaves only standard output.
    std::filesystem::create_directories(log_dir, ec);
    try {
        // One file kept at most kLogFileMax bytes: when full it is rotated away.
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (log_dir / kLogFileName).string(), kLogFileMax, 1);
        file->set_pattern("[%Y-%m-%d][%H:%M:%S][%l]%v");
        s.logger->sinks().push_back(file);
        s.file_added = true;
    } catch (const spdlog::spdlog_ex&) {
        // No log file is no reason to stop: standard output still works.
    }
}

// The level is fixed here, so Trace and Debug lines never reach the logger or the observers.
bool enabled(Level level) { return level >= Level::Info; }

void write(Level level, std::string_view target, std::string_view message, Site site) {
    if (!enabled(level)) return;
    auto& s = state();
    std::shared_ptr<spdlog::logger> lg;
    std::vector<Observer> obs;
    {
        std::lock_guard lk(s.m);
        // Logging before any init still works: the stdout logger is created on first use.
        if (!s.logger) s.logger = make_stdout_logger();
        lg = s.logger;
        // Observers are copied in ascending id order and later called in that order.
        for (auto& [id, fn] : s.observers) obs.push_back(fn);
    }
    lg->log(spdlog::source_loc{site.file_name(), static_cast<int>(site.line_number()), site.function_name()}, to_spd(level),
            "[{}] {}", target, message);
    for (auto& fn : obs) fn(level, target, message, site);
}

int add_observer(std::function<void(Level, std::string_view, std::string_view, const Site&)> fn) {
    auto& s = state();
    std::lock_guard lk(s.m);
    // Ids start at 1 and only grow, so removing an old id cannot drop an observer added later.
    int id = s.next_id++;
    s.observers[id] = std::move(fn);
    return id;
}

// Wraps a three-argument observer so that it simply ignores the call site.
int add_observer(std::function<void(Level, std::string_view, std::string_view)> fn) {
    return add_observer([fn = std::move(fn)](Level l, std::string_view target, std::string_view message,
                                             const Site&) { fn(l, target, message); });
}

void remove_observer(int id) {
    auto& s = state();
    std::lock_guard lk(s.m);
    // Erasing an unknown or already removed id does nothing.
    s.observers.erase(id);
}

}  // namespace zv::log
