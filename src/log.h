// Logging facade. Records carry their module as target
// ("zv_downloader_lib::sync", ...) and go to standard output and to a log
// file capped at 40000 bytes. Level Info and above. Never pass passwords,
// tokens or command arguments here.
#pragma once

#include <filesystem>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace zv::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Where a record was made. The compiler builtins stand in for
// std::source_location because clang 14 (which builds the fuzz target)
// cannot compile libstdc++'s <source_location>; as default arguments they
// are evaluated where the call is written, just as
// std::source_location::current() is.
struct Site {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";

    static constexpr Site current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                  const char* function = __builtin_FUNCTION()) noexcept {
        return Site{file, line, function};
    }
    constexpr const char* file_name() const noexcept { return file; }
    constexpr unsigned line_number() const noexcept { return line; }
    constexpr const char* function_name() const noexcept { return function; }
};

inline constexpr const char* kLib = "zv_downloader_lib";

// Sets up standard output and the log file in `log_dir` (created if
// missing). Safe to call more than once; later calls only add the file.
void init(const std::filesystem::path& log_dir);
// Standard output only (tests, tools).
void init_stdout();

// `site` is where the record was made; the wrappers below pass their
// caller's, so a record names the line that logged, never a wrapper.
void write(Level level, std::string_view target, std::string_view message,
           Site site = Site::current());
bool enabled(Level level);

// Tests: receives every record written from now on as "LEVEL target: message".
// Returns an id for remove_observer.
int add_observer(std::function<void(Level, std::string_view target, std::string_view message)> fn);
// The same with the record's call site (file and line).
int add_observer(std::function<void(Level, std::string_view target, std::string_view message,
                                    const Site& site)> fn);
void remove_observer(int id);

// A checked format string together with the place it was written: the
// default argument is evaluated where the wrapper is called.
template <class... A>
struct Format {
    fmt::format_string<A...> text;
    Site site;

    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    consteval Format(const S& s, Site l = Site::current()) : text(s), site(l) {}
};

template <class... A>
void info(std::string_view target, Format<std::type_identity_t<A>...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f.text, std::forward<A>(a)...), f.site);
}
template <class... A>
void warn(std::string_view target, Format<std::type_identity_t<A>...> f, A&&... a) {
    write(Level::Warn, target, fmt::format(f.text, std::forward<A>(a)...), f.site);
}
template <class... A>
void error(std::string_view target, Format<std::type_identity_t<A>...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f.text, std::forward<A>(a)...), f.site);
}
template <class... A>
void debug(std::string_view target, Format<std::type_identity_t<A>...> f, A&&... a) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f.text, std::forward<A>(a)...), f.site);
}

}  // namespace zv::log
