// Shared pieces of the ZIP tests: a fresh temporary folder per test, running
// the real archivers, and listing what ended up on disk.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "zip/zip_writer.h"

namespace zv::ziptest {

namespace fs = std::filesystem;

inline bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in `dir`; true on exit status 0. Output goes to a log
// file beside the folder so a failing tool explains itself in the test log.
inline bool run_in(const fs::path& dir, const std::string& cmd) {
    std::string full = "cd '" + dir.string() + "' && ( " + cmd + " ) >'" + dir.string() + "/.tool.log' 2>&1";
    int rc = std::system(full.c_str());
    if (rc != 0) ADD_FAILURE() << "command failed: " << cmd << "\n" << read_file(dir / ".tool.log");
    fs::remove(dir / ".tool.log");
    return rc == 0;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("zv-zip-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// Every regular file and link below `dir`, relative path -> content.
inline std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        auto st = it->symlink_status();
        std::string rel = fs::relative(it->path(), dir).generic_string();
        if (fs::is_symlink(st)) out[rel] = "<symlink>";
        else if (fs::is_regular_file(st)) out[rel] = read_file(it->path());
        else if (fs::is_directory(st)) out[rel + "/"] = "";
    }
    return out;
}

}  // namespace zv::ziptest
