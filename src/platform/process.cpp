/*
 * Runs an outside program with its arguments passed one by one and no input, collects both output
 * streams at the same time under a time limit, and returns standard output or a Polish error text.
 * The POSIX half spawns the child in a new process group with posix_spawnp, reads both pipes
 * through poll until each reaches end of file, then waits for the exit. The Windows half builds a
 * quoted command line, starts the child suspended inside a job object, drains the pipes on two
 * threads and waits on the process handle. In both halves the child gets the caller's environment
 * with LC_ALL forced to C, and a time-out kills the child along with what it started.
 */
#include "platform/process.h"

#include <fmt/format.h>

#include <system_error>

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <functional>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;
#endif

namespace zv::platform {

namespace {

std::string start_failure_text(const std::string& program, const std::string& os_text) {
    return fmt::format("Nie udało się uruchomić {}: {}", program, os_text);
}

std::string exit_failure_text(const std::string& program, const std::string& stderr_bytes) {
    return fmt::format("{} zakończył się błędem: {}", program, trim_white_space(utf8_lossy(stderr_bytes)));
}

// Whole seconds read better in the message: 120000 ms prints as "120 s", while 1500 ms stays "1500
// ms".
std::string describe_limit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

std::string time_out_text(const std::string& program, std::chrono::milliseconds limit) {
    return fmt::format("{} nie zakończył się w ciągu {} i został zatrzymany.", program, describe_limit(limit));
}

}  // namespace

// Follows the C runtime's splitting rules. A non-empty argument with no space, tab, newline,
// vertical tab or quote is returned as it is; an empty one becomes "" so it still counts as an
// argument. Inside quotes, backslashes matter only before a quote. For a\"b, the single backslash
// plus the quote becomes three backslashes and a quote, which gives "a\\\"b".
std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escaped, and so is the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            // Backslashes not followed by a quote are taken literally, so the run is copied
            // unchanged.
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program's own name is split by quotes alone (no backslash rules);
    // a Windows path holds no quote, so quoting it whole is enough.
    std::string line;
    // An empty program name also gets quotes, so the line still starts with a first token.
    if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
        line = fmt::format("\"{}\"", program);
    } else {
        line = std::string(program);
    }
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_argument(a);
    }
    return line;
}

#ifndef _WIN32

namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// The child's environment: ours, with LC_ALL replaced by "C".
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    // environ can be null when the environment is empty, so it is checked before it is read. Every
    // LC_ALL entry is dropped, duplicates included, so the one LC_ALL=C added at the end is the
    // only one the child sees.
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
        env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

// Setting fd to -1 after closing turns a second call into a no-op, so both the reading loop and
// the Pipes destructor can close the same descriptor.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Owns both pipe pairs, with index 0 the read end and 1 the write end. On every return path the
// destructor closes whichever ends are still open, so early error returns leave no descriptor
// behind.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~Pipes() {
        for (int* p : {out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    }
};

// Kills the child's whole process group and reaps the child.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // waitpid is retried only when a signal interrupts it, so the child is reaped before the
    // caller returns and no zombie remains.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// sigabbrev_np gives the name without its SIG prefix, such as "KILL", which prints as "SIGKILL".
// When it has no name, the number is printed as digits.
std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("{}", sig);
}

}  // namespace

Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once on the steady clock. The reading loop and the exit wait share
    // this one budget, and changes to the wall clock do not affect it.
    const auto deadline = Clock::now() + time_limit;

    Pipes pipes;
    // O_CLOEXEC keeps these pipe ends out of any program started at the same time. The dup2
    // actions give the child its own copies on descriptors 1 and 2, which dup2 leaves inheritable.
    if (::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0) {
        return AppError::other(start_failure_text(program, os_text(errno)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that tries to read gets end of file instead of
    // waiting for input that never comes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);

    // Its own process group, so a time-out can end whatever it started too;
    // signals as a fresh program expects them (we may ignore SIGPIPE).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The flags set below switch these attributes on. setpgroup with 0 makes the child's pid its
    // process group id, which kill_and_reap relies on when it signals -pid.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // envp and argv point into env and argv_store, so both stores must stay alive until
    // posix_spawnp has returned.
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    // argv[0] is the program exactly as given; posix_spawnp searches PATH only when that name
    // holds no slash.
    argv_store.push_back(program);
    for (const auto& a : args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawn_rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The spawn result is an error number itself, not errno, so it goes straight to os_text.
    if (spawn_rc != 0) return AppError::other(start_failure_text(program, os_text(spawn_rc)));

    // The parent's write ends must be closed, or the pipes would never report end of file and the
    // loop would run until the deadline.
    close_fd(pipes.out[1]);
    close_fd(pipes.err[1]);

    std::string out_bytes, err_bytes;
    struct Stream {
        int* fd;
        std::string* sink;
    } streams[2] = {{&pipes.out[0], &out_bytes}, {&pipes.err[0], &err_bytes}};

    // Each round polls only the streams still open. The owners array maps each pollfd back to its
    // stream, so every read lands in the right buffer.
    char buf[65536];
    while (pipes.out[0] >= 0 || pipes.err[0] >= 0) {
        pollfd fds[2];
        Stream* owners[2];
        nfds_t n = 0;
        for (auto& s : streams) {
            if (*s.fd < 0) continue;
            fds[n] = pollfd{*s.fd, POLLIN, 0};
            owners[n] = &s;
            ++n;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill_and_reap(pid);
            return AppError::other(time_out_text(program, time_limit));
        }
        // The wait is the time left plus one millisecond, so the rounding down in duration_cast
        // does not wake poll just before the deadline; the cap keeps the value within an int.
        const int rc = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            kill_and_reap(pid);
            return AppError::other(start_failure_text(program, os_text(err)));
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event, POLLHUP included, leads to a read. A read of 0 bytes means end of file
            // and closes that stream, so it drops out of the next round.
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                owners[i]->sink->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0) {
                close_fd(*owners[i]->fd);
            } else if (errno != EINTR && errno != EAGAIN) {
                const int err = errno;
                kill_and_reap(pid);
                return AppError::other(start_failure_text(program, os_text(err)));
            }
        }
    }

    // Both pipes are closed; the child may still be on its way out.
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Once both pipes have closed, the child usually exits soon. It is checked with WNOHANG,
        // with pauses of 1, 2, 4, 8 and 16 ms and then 20 ms between tries, still bounded by the
        // deadline.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0) {
            if (errno == EINTR) continue;
            return AppError::other(start_failure_text(program, os_text(errno)));
        }
        if (Clock::now() >= deadline) {
            kill_and_reap(pid);
            return AppError::other(time_out_text(program, time_limit));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }

    // When the trimmed standard error is empty, the text ends in ": " and the signal is appended
    // directly, as in "lp zakończył się błędem: przerwany sygnałem SIGKILL". Otherwise the signal
    // follows the error text in parentheses.
    if (WIFSIGNALED(status)) {
        std::string text = exit_failure_text(program, err_bytes);
        const std::string sig = fmt::format("przerwany sygnałem {}", signal_name(WTERMSIG(status)));
        if (text.ends_with(": ")) return AppError::other(text + sig);
        return AppError::other(fmt::format("{} ({})", text, sig));
    }
    // Any status other than a normal exit with code 0 also counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return AppError::other(exit_failure_text(program, err_bytes));
    return utf8_lossy(out_bytes);
}

#else  // _WIN32

namespace {

// An empty string returns early, since MultiByteToWideChar fails on a length of zero.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string os_text(DWORD err) { return std::system_category().message(static_cast<int>(err)); }

// Our environment block with LC_ALL replaced by "C" (names compare without case).
std::wstring child_environment_block() {
    std::wstring block;
    if (LPWCH env = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated entries ended by an empty one, and p steps past
        // each entry's terminator. _wcsnicmp drops LC_ALL in any letter case. The result ends with
        // two NULs, as CreateProcessW expects for an environment block.
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            if (_wcsnicmp(p, L"LC_ALL=", 7) == 0) continue;
            block.append(p);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    block.append(L"LC_ALL=C");
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Owns one handle and closes it. Both null and INVALID_HANDLE_VALUE count as empty, since
// CreateFileW reports failure with the latter. reset closes a handle early and leaves the
// destructor nothing to do.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Reads until ReadFile fails or returns zero bytes, which happens once every write end of the pipe
// is closed.
void drain(HANDLE pipe, std::string& sink) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
}

}  // namespace

Result<std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit) {
    // The handles must be inheritable to serve as the child's standard streams. The read ends are
    // then made non-inheritable, so the child holds only the write ends.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0)) {
        return AppError::other(start_failure_text(program, os_text(GetLastError())));
    }
    SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
    // NUL is opened with the inheritable attributes, so it can serve as the child's standard
    // input.
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = out_w.h;
    si.hStdError = err_w.h;

    // A job holds the child and whatever it starts, so a time-out ends them all.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    std::wstring cmd = widen(windows_command_line(program, args));
    std::wstring env = child_environment_block();
    PROCESS_INFORMATION pi{};
    // The child starts suspended so it can be placed in the job before it runs any code or starts
    // other processes; it is resumed only after the assignment.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr, &si, &pi)) {
        return AppError::other(start_failure_text(program, os_text(GetLastError())));
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    if (job.h) AssignProcessToJobObject(job.h, process.h);
    ResumeThread(thread.h);
    // The parent's copies of the write ends are closed, so drain sees the end of each pipe once
    // the child's side is closed too.
    out_w.reset();
    err_w.reset();
    nul.reset();

    std::string out_bytes, err_bytes;
    // Each pipe is read on its own thread at the same time, so a child that fills one pipe cannot
    // block while only the other is being read.
    std::thread out_reader(drain, out_r.h, std::ref(out_bytes));
    std::thread err_reader(drain, err_r.h, std::ref(err_bytes));

    const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(time_limit.count()));
    // After termination the readers are joined before returning, because they write into the local
    // strings out_bytes and err_bytes.
    if (waited != WAIT_OBJECT_0) {
        const DWORD err = GetLastError();
        if (job.h) TerminateJobObject(job.h, 1);
        TerminateProcess(process.h, 1);
        out_reader.join();
        err_reader.join();
        if (waited == WAIT_TIMEOUT) return AppError::other(time_out_text(program, time_limit));
        return AppError::other(start_failure_text(program, os_text(err)));
    }
    out_reader.join();
    err_reader.join();

    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) {
        return AppError::other(start_failure_text(program, os_text(GetLastError())));
    }
    // Any nonzero exit code fails with the trimmed standard error text.
    if (code != 0) return AppError::other(exit_failure_text(program, err_bytes));
    return utf8_lossy(out_bytes);
}

#endif

}  // namespace zv::platform
