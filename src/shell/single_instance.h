// Only one instance of the program per user: the first start holds a lock
// file and listens on a local socket, both in the user's private runtime
// folder; a later start finds the lock taken, hands its arguments and working
// directory to the first one over the socket and ends. Both sides check that
// the peer runs as the same user.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "result.h"

namespace zv {

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
public:
    using OnSecondStart = std::function<void(SecondStart)>;

    enum class Outcome { Primary, Forwarded };

    // Becomes the one instance (Primary: `on_second` is called, from the
    // guard's own thread, for every later start) or forwards this start to the
    // running one (Forwarded: the caller ends). `runtime_dir` empty means the
    // user's runtime folder.
    static Result<Outcome> acquire(const std::string& identifier, const SecondStart& self, OnSecondStart on_second,
                                   std::unique_ptr<SingleInstance>& guard,
                                   const std::filesystem::path& runtime_dir = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    SingleInstance() = default;
    void serve();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    OnSecondStart on_second_;
    std::thread thread_;
};

// $XDG_RUNTIME_DIR when it is a folder of this user closed to others, else a
// private folder of this user under the system's temporary folder.
Result<std::filesystem::path> private_runtime_dir(const std::string& identifier);

}  // namespace zv
