#include "shell/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv {
namespace {
std::filesystem::path g_exe;
std::vector<std::string> g_args;
}  // namespace

void remember_process_start(int argc, char** argv) {
    std::error_code ec;
    g_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec && argc > 0) g_exe = std::filesystem::absolute(argv[0], ec);
    g_args.assign(argv, argv + argc);
}

const std::filesystem::path& process_executable() { return g_exe; }
const std::vector<std::string>& process_arguments() { return g_args; }

Status restart_process() {
    if (g_exe.empty()) return AppError::other("restart: the program's path is unknown");
    std::vector<char*> argv;
    for (auto& a : g_args) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(g_exe.c_str()));
    argv.push_back(nullptr);
    // Our own descriptors (instance lock and socket) are close-on-exec, so the
    // new image takes the single-instance guard afresh.
    ::execv(g_exe.c_str(), argv.data());
    return AppError::io(std::string("restart: ") + std::strerror(errno));
}

}  // namespace zv
