// One instance per user: a second start is handed to the first one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <condition_variable>
#include <mutex>

#include "shell/single_instance.h"
#include "shell_test_util.h"

namespace zv {
namespace {

// Socket addresses are short (108 bytes), so these folders live in /tmp.
struct ShortDir {
    std::filesystem::path path;
    ShortDir() {
        char tmpl[] = "/tmp/zv-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~ShortDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstanceGuard, SecondStartIsForwardedWithItsArgumentsAndWorkingFolder) {
    ShortDir short_dir;
    auto dir = short_dir.path;
    std::mutex m;
    std::condition_variable cv;
    std::vector<SecondStart> seen;
    std::unique_ptr<SingleInstance> first;
    auto r = SingleInstance::acquire(
        "zelvora.gui", {{"zelvora-gui"}, "/"},
        [&](SecondStart s) {
            std::lock_guard lk(m);
            seen.push_back(std::move(s));
            cv.notify_all();
        },
        first, dir);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, SingleInstance::Outcome::Primary);
    struct stat st {};
    ASSERT_EQ(::stat(first->socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "socket open to others";

    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<SingleInstance> second;
        auto s = SingleInstance::acquire("zelvora.gui", {{"zelvora-gui", "--x", std::to_string(i)}, "/tmp"}, {}, second, dir);
        ASSERT_TRUE(s.ok()) << s.error().message();
        EXPECT_EQ(*s, SingleInstance::Outcome::Forwarded);
        EXPECT_FALSE(second);
    }
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].args, (std::vector<std::string>{"zelvora-gui", "--x", "1"}));
    EXPECT_EQ(seen[1].cwd, "/tmp");
}

TEST(SingleInstanceGuard, TheLockIsFreeAgainAfterTheFirstEnds) {
    ShortDir short_dir;
    auto dir = short_dir.path;
    {
        std::unique_ptr<SingleInstance> first;
        ASSERT_EQ(*SingleInstance::acquire("zelvora.gui", {}, {}, first, dir), SingleInstance::Outcome::Primary);
    }
    // A socket file left behind (a crash) does not stop the next start.
    test::write_file(dir / "zelvora.gui.sock", "");
    std::unique_ptr<SingleInstance> again;
    auto r = SingleInstance::acquire("zelvora.gui", {}, {}, again, dir);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, SingleInstance::Outcome::Primary);
}

TEST(SingleInstanceGuard, AStartOfAnotherUserIsNotTakenEvenWhenTheSocketIsOpen) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ShortDir short_dir;
    auto dir = short_dir.path;
    std::atomic<int> forwarded{0};
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(*SingleInstance::acquire("zelvora.gui", {}, [&](SecondStart) { ++forwarded; }, first, dir),
              SingleInstance::Outcome::Primary);
    // Open the way on the file system, so only the peer check stands.
    ::chmod(dir.c_str(), 0711);
    ::chmod(first->socket_path().c_str(), 0666);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first->socket_path().c_str(), sizeof addr.sun_path - 1);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only: this is a fork of a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        const char msg[] = "{\"args\":[\"zelvora-gui\"],\"cwd\":\"/\"}";
        // The guard may close before the message is sent: that is a refusal too.
        if (::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
        ::shutdown(fd, SHUT_WR);
        char reply[8] = {0};
        ssize_t n = ::read(fd, reply, sizeof reply - 1);
        ::_exit(n == 2 && reply[0] == 'o' && reply[1] == 'k' ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's start was answered (or the child failed early)";
    // A start of this user after it is handed over; the guard takes its
    // connections one by one, so by then the refused one was judged.
    ::chmod(dir.c_str(), 0700);
    ::chmod(first->socket_path().c_str(), 0600);
    std::unique_ptr<SingleInstance> own;
    auto handed = SingleInstance::acquire("zelvora.gui", {}, {}, own, dir);
    ASSERT_TRUE(handed.ok()) << handed.error().message();
    ASSERT_EQ(*handed, SingleInstance::Outcome::Forwarded);
    for (int i = 0; i < 1000 && forwarded.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(forwarded.load(), 1) << "only this user's start is handed over";
}

TEST(SingleInstanceGuard, RefusesAFolderOthersCanReach) {
    ShortDir short_dir;
    auto dir = short_dir.path;
    ::chmod(dir.c_str(), 0777);
    std::unique_ptr<SingleInstance> g;
    auto r = SingleInstance::acquire("zelvora.gui", {}, {}, g, dir);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(g);
}

}  // namespace
}  // namespace zv
