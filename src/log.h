// Logging facade. Records carry their module as target
// ("zv_downloader_lib::sync", ...) and go to standard output and to a log
// file capped at 40000 bytes. Level Info and above. Never pass passwords,
// tokens or command arguments here.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zv::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr const char* kLib = "zv_downloader_lib";

// Sets up standard output and the log file in `log_dir` (created if
// missing). Safe to call more than once; later calls only add the file.
void init(const std::filesystem::path& log_dir);
// Standard output only (tests, tools).
void init_stdout();

void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level);

// Tests: receives every record written from now on as "LEVEL target: message".
// Returns an id for remove_observer.
int add_observer(std::function<void(Level, std::string_view target, std::string_view message)> fn);
void remove_observer(int id);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace zv::log
