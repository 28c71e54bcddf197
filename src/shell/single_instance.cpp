/*
 * Decides the primary process with a non-blocking flock on a lock file. The winner binds a Unix
 * stream socket beside the lock and runs serve on its own thread. A loser connects through
 * forward, sends one JSON object and waits for the reply "ok". Each connection carries one
 * message: the sender half-closes after writing, so read_all on the other end stops at
 * end-of-file, within a 5 second deadline and a 64 KiB cap. The destructor stops serve by writing
 * to a pipe that serve polls beside the listening socket, and only then closes and unlinks.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "json.h"
#include "log.h"
#include "json_nesting.h"

namespace zv {
namespace {

// Upper bound on one message read by read_all; a longer body makes the read fail instead of
// growing.
constexpr size_t kMaxMessage = 64 * 1024;

AppError sys_error(const std::string& what) { return AppError::io(what + ": " + std::strerror(errno)); }

// A folder that only this user can reach: owned by us, no access for others.
bool is_private_dir(const std::filesystem::path& p) {
    struct stat st {};
    // lstat does not follow a symlink, so a link to a folder fails S_ISDIR; the 077 mask forbids
    // any group or other bits, e.g. mode 0700 passes and 0755 fails.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// SO_PEERCRED reports the peer's credentials from when the connection was made; the check also
// fails when the option cannot be read.
bool peer_is_same_user(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool fill_addr(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The zeroed address keeps a terminating zero only when the path is shorter than sun_path, so
    // a path of exactly that length is refused.
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return true;
}

// Reads until the peer closes its side or the limit/deadline is reached.
bool read_all(int fd, std::string& out, std::chrono::milliseconds limit) {
    // The limit covers the whole read, not each poll: every round recomputes the time left, so
    // with 5000 ms and a first chunk after 1200 ms the next poll waits at most 3800 ms. Returns
    // true only at end-of-file; a timeout, an error or passing kMaxMessage returns false.
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

bool write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a
        // short send only advances off.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// The second start holds no lock, so it may reach the socket before the primary has bound or
// listened; it keeps retrying every 50 ms for up to 5 seconds.
Status forward(const std::filesystem::path& socket_path, const SecondStart& self) {
    sockaddr_un addr{};
    if (!fill_addr(socket_path, addr)) return AppError::io("socket path too long: " + socket_path.string());
    // The running instance may be between taking the lock and listening.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return sys_error("socket");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Checked before anything is sent, so arguments and working directory never go to a
            // listener run by another user.
            if (!peer_is_same_user(fd)) {
                ::close(fd);
                return AppError::io("the running instance belongs to another user");
            }
            Json msg = Json::object();
            msg["args"] = self.args;
            msg["cwd"] = self.cwd;
            // The replace handler substitutes invalid UTF-8 in args or cwd instead of throwing; -1
            // means no indentation.
            bool ok = write_all(fd, msg.dump(-1, ' ', false, Json::error_handler_t::replace));
            ::shutdown(fd, SHUT_WR);
            std::string ack;
            ok = ok && read_all(fd, ack, std::chrono::seconds(5)) && ack == "ok";
            ::close(fd);
            if (ok) return {};
            return AppError::io("the running instance did not answer");
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) return sys_error("cannot reach the running instance");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

Result<std::filesystem::path> private_runtime_dir(const std::string& identifier) {
    // The environment folder is used only when set, non-empty and private; otherwise identifier
    // "app" and uid 1000 give "app-1000" under the temporary folder.
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && is_private_dir(x)) return std::filesystem::path(x);
    auto dir = std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
    // EEXIST is accepted because an earlier run may have made the folder; whether it may be used
    // is decided by the check below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_error("cannot create " + dir.string());
    // Someone else's folder of that name, or one others can write to, is never used.
    if (!is_private_dir(dir)) return AppError::io("runtime folder is not private: " + dir.string());
    return dir;
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::string& identifier, const SecondStart& self,
                                                        OnSecondStart on_second, std::unique_ptr<SingleInstance>& guard,
                                                        const std::filesystem::path& runtime_dir) {
    std::filesystem::path dir = runtime_dir;
    if (dir.empty()) {
        ZV_TRY_ASSIGN(dir, private_runtime_dir(identifier));
    } else if (!is_private_dir(dir)) {
        return AppError::io("runtime folder is not private: " + dir.string());
    }
    auto lock_path = dir / (identifier + ".lock");
    auto sock_path = dir / (identifier + ".sock");

    // O_NOFOLLOW fails the open when the lock path is a symlink; the file is never removed, only
    // its flock matters.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return sys_error("cannot open " + lock_path.string());
    // LOCK_NB turns a held lock into EWOULDBLOCK at once; only that case means another instance
    // runs, any other failure is an error.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(lock_fd);
        if (e != EWOULDBLOCK) {
            errno = e;
            return sys_error("cannot lock " + lock_path.string());
        }
        ZV_TRY(forward(sock_path, self));
        return Outcome::Forwarded;
    }

    // From here any early return destroys g, whose destructor closes the fds already set and skips
    // the pipe and thread not made yet.
    std::unique_ptr<SingleInstance> g(new SingleInstance());
    g->lock_fd_ = lock_fd;
    g->socket_path_ = sock_path;
    g->on_second_ = std::move(on_second);
    // We hold the lock, so a socket file left there is a crashed run's.
    ::unlink(sock_path.c_str());
    sockaddr_un addr{};
    if (!fill_addr(sock_path, addr)) return AppError::io("socket path too long: " + sock_path.string());
    g->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g->listen_fd_ < 0) return sys_error("socket");
    // bind creates the socket file from 0777 masked by umask, so 0177 leaves 0600; umask is
    // process-wide, hence the immediate restore.
    mode_t old = ::umask(0177);
    int b = ::bind(g->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0 || ::listen(g->listen_fd_, 8) != 0) return sys_error("cannot listen on " + sock_path.string());
    if (::pipe2(g->stop_pipe_, O_CLOEXEC) != 0) return sys_error("pipe");
    // The raw pointer stays valid because the destructor joins this thread before the object is
    // freed.
    g->thread_ = std::thread([p = g.get()] { p->serve(); });
    // guard is set only here, so it stays empty on every error return.
    guard = std::move(g);
    return Outcome::Primary;
}

void SingleInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // A readable stop pipe ends the loop even when a connection is also waiting.
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string body;
        if (!peer_is_same_user(fd)) {
            log::warn("zv_shell::single_instance", "refused a start request from another user");
        } else if (read_all(fd, body, std::chrono::seconds(5))) {
            // Bodies rejected by json_nesting_within are never parsed; parsing with exceptions off
            // turns bad JSON into a discarded value.
            Json j = json_nesting_within(body) ? Json::parse(body, nullptr, false) : Json(Json::value_t::discarded);
            SecondStart s;
            // A non-object body or wrongly typed fields still give a SecondStart, with empty args
            // or cwd; non-string array items are skipped.
            if (!j.is_discarded() && j.is_object()) {
                if (j.contains("args") && j["args"].is_array())
                    for (auto& a : j["args"])
                        if (a.is_string()) s.args.push_back(a.get<std::string>());
                if (j.contains("cwd") && j["cwd"].is_string()) s.cwd = j["cwd"].get<std::string>();
            }
            // The ack goes out before the callback, so the second start can end without waiting
            // for on_second_.
            write_all(fd, "ok");
            if (on_second_) on_second_(std::move(s));
        }
        ::close(fd);
    }
}

SingleInstance::~SingleInstance() {
    // One byte wakes serve's poll; it is written only if the pipe was created.
    if (stop_pipe_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(stop_pipe_[1], &c, 1);
    }
    // Joined before closing the sockets so serve never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    // Closing the lock fd releases the flock, letting the next start become primary.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace zv
