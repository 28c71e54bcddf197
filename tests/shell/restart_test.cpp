// Restarting the program in place: same process, same arguments, and after an
// update the new file at the program's path.
#include <sys/stat.h>

#include <regex>

#include "shell_test_util.h"

namespace zv {
namespace {

std::filesystem::path copy_probe(const std::filesystem::path& dir) {
    auto exe = dir / "zelvora-gui";
    std::filesystem::copy_file(ZV_RESTART_PROBE, exe);
    ::chmod(exe.c_str(), 0755);
    return exe;
}

TEST(ProcessRestart, StartsTheProgramAgainInTheSameProcessWithItsArguments) {
    auto exe = copy_probe(test::fresh_dir("restart"));
    auto r = test::run_command("env -u ZV_RESTART_COUNT -u ZV_REPLACE_WITH timeout 20 " + test::shell_quote(exe.string()) +
                               " --flag 'two words'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("run 0 pid (\\d+) args --flag two words\n"))) << r.output;
    std::string pid = m[1];
    EXPECT_NE(r.output.find("run 1 pid " + pid + " args --flag two words\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("run 2 pid " + pid + " args --flag two words\n"), std::string::npos) << r.output;
}

TEST(ProcessRestart, AfterAnUpdateTheNewProgramStarts) {
    auto exe = copy_probe(test::fresh_dir("restart"));
    auto r = test::run_command("env -u ZV_RESTART_COUNT ZV_REPLACE_WITH=/bin/echo timeout 20 " +
                               test::shell_quote(exe.string()) + " updated-and-restarted");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("run 0 pid"), std::string::npos) << r.output;
    // /bin/echo now sits at the program's path and prints the same arguments.
    EXPECT_NE(r.output.find("\nupdated-and-restarted\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("run 1"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zv
