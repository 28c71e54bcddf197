#include "platform/opener.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;
#endif

namespace zv::platform {

#ifndef _WIN32

namespace {

bool on_program_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::string os_text(int err) { return std::system_category().message(err); }

std::string start_failure_text(const std::string& program, int err) {
    return fmt::format("Nie udało się uruchomić {}: {}", program, os_text(err));
}

// A launcher that was started. The opened program inherits its standard
// error, so that goes into an anonymous file rather than a pipe: a pipe would
// stay open for as long as the opened program runs, and writing into it after
// we stopped reading would end that program.
struct Launched {
    pid_t pid = -1;
    int err_fd = -1;
};

Result<Launched> launch(const std::string& program, const std::vector<std::string>& args, bool keep_errors) {
    Launched out;
    if (keep_errors) {
        out.err_fd = ::memfd_create("zv-opener", MFD_CLOEXEC);
        if (out.err_fd < 0) return AppError::other(start_failure_text(program, errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (keep_errors) {
        posix_spawn_file_actions_adddup2(&actions, out.err_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    // A session of its own: the opened program belongs to the desktop, not to
    // us, so nothing we end (our process group, our terminal) takes it along.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_store;
    argv_store.push_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = ::posix_spawnp(&out.pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (out.err_fd >= 0) ::close(out.err_fd);
        return AppError::other(start_failure_text(program, rc));
    }
    return out;
}

std::string read_all(int fd) {
    std::string bytes;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            bytes.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return bytes;
}

std::string describe_limit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

// "gio open" hands the path to the default program and ends; its exit code and
// standard error tell whether a program was found.
Status open_with_gio(const std::string& target, std::chrono::milliseconds limit) {
    const std::string program = "gio";
    ZV_TRY_ASSIGN(Launched l, launch(program, {"open", "--", target}, true));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t w = ::waitpid(l.pid, &status, WNOHANG);
        if (w == l.pid) break;
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            const int err = errno;
            ::close(l.err_fd);
            return AppError::other(start_failure_text(program, err));
        }
        if (Clock::now() >= deadline) {
            // Only the launcher is stopped; whatever it already started runs on.
            ::kill(l.pid, SIGKILL);
            while (::waitpid(l.pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(l.err_fd);
            return AppError::other(
                fmt::format("{} nie zakończył się w ciągu {} i został zatrzymany.", program, describe_limit(limit)));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    const std::string errors = trim_white_space(utf8_lossy(read_all(l.err_fd)));
    ::close(l.err_fd);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return AppError::other(fmt::format("{} zakończył się błędem: {}", program, errors));
}

// xdg-open on a desktop it does not know runs the program itself and stays
// until that program ends, so it is left to run; a thread of its own collects
// its exit so it leaves no zombie behind.
Status open_with_xdg_open(const std::string& target) {
    ZV_TRY_ASSIGN(Launched l, launch("xdg-open", {target}, false));
    std::thread([pid = l.pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

#endif

Status open_path(const std::filesystem::path& path, [[maybe_unused]] std::chrono::milliseconds hand_over_limit) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st)) {
        return AppError::other(ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
#ifdef _WIN32
    // The shell starts the program on its own; nothing here waits for it.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = nullptr;  // the default action of the file's type
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return AppError::other(std::system_category().message(static_cast<int>(GetLastError())));
    return {};
#else
    // An absolute path after "--" can never be read as an option.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string target = ec ? path.string() : absolute.string();
    if (on_program_path("gio") || !on_program_path("xdg-open")) return open_with_gio(target, hand_over_limit);
    return open_with_xdg_open(target);
#endif
}

}  // namespace zv::platform
