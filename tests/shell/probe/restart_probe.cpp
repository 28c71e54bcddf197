// A stand-in program for the restart tests: prints one line per run and
// restarts itself through the process feature until ZV_RESTART_COUNT is 2.
// With ZV_REPLACE_WITH set, the first run first puts that program over its
// own file (as an installed update does) and the restart must start it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/process.h"

int main(int argc, char** argv) {
    zv::remember_process_start(argc, argv);
    const char* n = std::getenv("ZV_RESTART_COUNT");
    int count = n ? std::atoi(n) : 0;
    std::printf("run %d pid %d args", count, static_cast<int>(::getpid()));
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\n");
    std::fflush(stdout);
    if (count >= 2) return 0;
    setenv("ZV_RESTART_COUNT", std::to_string(count + 1).c_str(), 1);
    if (const char* other = std::getenv("ZV_REPLACE_WITH")) {
        auto exe = zv::process_executable();
        auto tmp = exe.parent_path() / ".replacement";
        std::filesystem::copy_file(other, tmp, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(tmp, exe);
    }
    auto st = zv::restart_process();
    std::fprintf(stderr, "restart failed: %s\n", st.error().message().c_str());
    return 1;
}
