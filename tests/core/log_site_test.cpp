// A record names the line that logged: the wrappers pass on their caller's
// place, so the file and line are the caller's, not the wrapper's in log.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"

namespace zv {
namespace {

struct Seen {
    std::string file;
    unsigned line;
    std::string message;
};

TEST(LogCallSite, EveryWrapperNamesItsCaller) {
    std::vector<Seen> seen;
    int id = log::add_observer([&](log::Level, std::string_view target, std::string_view message,
                                   const zv::log::Site& site) {
        if (target == "zv_test::site") seen.push_back({site.file_name(), site.line_number(), std::string(message)});
    });
    std::vector<unsigned> lines;
    lines.push_back(__LINE__); log::info("zv_test::site", "info {}", 1);    // clang-format off
    lines.push_back(__LINE__); log::warn("zv_test::site", "warn {}", 2);    // clang-format off
    lines.push_back(__LINE__); log::error("zv_test::site", "error {}", 3);  // clang-format off
    lines.push_back(__LINE__); log::write(log::Level::Warn, "zv_test::site", "plain");  // clang-format off
    log::remove_observer(id);

    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::string> messages{"info 1", "warn 2", "error 3", "plain"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].message, messages[i]);
        EXPECT_TRUE(std::string_view(seen[i].file).ends_with("log_site_test.cpp")) << seen[i].file;
        EXPECT_EQ(seen[i].line, lines[i]) << messages[i];
    }
}

}  // namespace
}  // namespace zv
