// Where the program keeps its files on Linux: the XDG data folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"

namespace {

struct EnvCase {
    const char* data_home;  // nullptr: unset
    const char* expect_data;
};

TEST(AppFolders, DataAndLogsLiveInTheXdgDataFolder) {
    ::setenv("HOME", "/home/lab", 1);
    ::setenv("XDG_CONFIG_HOME", "/home/lab/.config-elsewhere", 1);
    const EnvCase cases[] = {
        {"/srv/data", "/srv/data/zelvora.gui"},
        {nullptr, "/home/lab/.local/share/zelvora.gui"},
        {"", "/home/lab/.local/share/zelvora.gui"},
        // A relative value is ignored, as the XDG rules say.
        {"relative/data", "/home/lab/.local/share/zelvora.gui"},
    };
    for (const auto& c : cases) {
        if (c.data_home) ::setenv("XDG_DATA_HOME", c.data_home, 1);
        else ::unsetenv("XDG_DATA_HOME");
        auto data = zv::platform::app_data_dir("zelvora.gui");
        ASSERT_TRUE(data) << (c.data_home ? c.data_home : "(unset)");
        EXPECT_EQ(data->string(), c.expect_data) << (c.data_home ? c.data_home : "(unset)");
        auto logs = zv::platform::app_log_dir("zelvora.gui");
        ASSERT_TRUE(logs);
        EXPECT_EQ(logs->string(), std::string(c.expect_data) + "/logs");
    }
}

}  // namespace
