/*
 * Tests the download-folder check: check_download_folder reports whether a path is a folder in
 * which a probe file named kWriteProbeName can be created, and removes that probe afterwards.
 * Cases cover a leftover probe, symlinks, a named pipe and paths that are no writable folder.
 * await_probe bounds how long a caller waits on a spawned probe job, answering false on a timeout
 * or a failed job, while the job itself runs on to its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "download/folder_check.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

using testing::ScratchDir;
using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes so its content can be compared.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FolderCheck, WritableFolderIsAvailableAndKeepsNoProbe) {
    ScratchDir dir;
    EXPECT_TRUE(check_download_folder(dir.path().string()));
    EXPECT_FALSE(std::filesystem::exists(dir / kWriteProbeName));
    // Nothing at all is left behind in the folder after the check.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FolderCheck, StaleProbeIsReplacedAndRemoved) {
    ScratchDir dir;
    {
        std::ofstream out(dir / kWriteProbeName);
        out << "left by an earlier run";
    }
    EXPECT_TRUE(check_download_folder(dir.path().string()));
    EXPECT_FALSE(std::filesystem::exists(dir / kWriteProbeName));
}

TEST(FolderCheck, LinkToAFolderCounts) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // The link to the folder is followed, and the probe created through it is removed from the
    // real folder.
    EXPECT_TRUE(check_download_folder((dir / "link").string()));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(FolderCheck, ProbeNeverWritesThroughALink) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "downloads");
    {
        std::ofstream out(dir / "precious.txt");
        out << "keep me";
    }
    // The probe name already holds a symlink to a file outside the folder; the check still
    // succeeds, the target keeps its content and the link itself is gone.
    std::filesystem::create_symlink(dir / "precious.txt", dir / "downloads" / kWriteProbeName);
    EXPECT_TRUE(check_download_folder((dir / "downloads").string()));
    EXPECT_EQ(read_file(dir / "precious.txt"), "keep me");
    // symlink_status looks at the link itself rather than following it to its target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "downloads" / kWriteProbeName)));
}

TEST(FolderCheck, WhatIsNoWritableFolderIsUnavailable) {
    ScratchDir dir;
    {
        std::ofstream out(dir / "a-file");
        out << "x";
    }
    EXPECT_FALSE(check_download_folder((dir / "a-file").string()));
    EXPECT_EQ(read_file(dir / "a-file"), "x");
    // A missing folder is reported unavailable and is not created by the check.
    EXPECT_FALSE(check_download_folder((dir / "missing").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(check_download_folder(""));
    // A folder in which no file can be created, even by root.
    EXPECT_FALSE(check_download_folder("/proc"));
}

TEST(FolderCheck, ProbeDirectlyAnswersTheSame) {
    ScratchDir dir;
    EXPECT_TRUE(probe_folder_writable(dir.path()));
    EXPECT_FALSE(probe_folder_writable(dir / "missing"));
    auto job = probe_folder_task(dir.path());
    auto r = job.wait();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
}

TEST(FolderCheck, PipeUnderTheProbeNameIsReplacedNotOpened) {
    // Opening a pipe for writing would block until someone reads it.
    ScratchDir dir;
    // A named pipe sits under the probe name; the check must finish within 3 seconds and leave
    // nothing under that name.
    ASSERT_EQ(mkfifo((dir / kWriteProbeName).c_str(), 0644), 0);
    auto start = Clock::now();
    EXPECT_TRUE(check_download_folder(dir.path().string()));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / kWriteProbeName)));
}

TEST(FolderCheck, SlowProbeCountsAsUnavailableAndRunsOnToItsEnd) {
    // The probe hangs until the test lets it go (as a dead mount would).
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto let_go = std::make_shared<std::atomic<bool>>(false);
    auto slow = spawn_blocking([finished, let_go]() -> Result<bool> {
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!*let_go && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *finished = true;
        return true;
    });
    auto start = Clock::now();
    // The wait is limited to 200 ms; returning false well within 1200 ms shows the waiter gave up,
    // and finished still being false shows the job was not done yet.
    EXPECT_FALSE(await_probe(slow, std::chrono::milliseconds(200)));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200)) << "the waiter did not give up";
    EXPECT_FALSE(*finished);
    *let_go = true;
    // Once released, the job must still finish within 10 seconds, showing await_probe did not
    // cancel it.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!*finished && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(*finished) << "the probe was stopped instead of running on";
}

TEST(FolderCheck, FailedProbeJobCountsAsUnavailable) {
    // An exception inside the job counts as unavailable, while a job that quickly returns true is
    // reported as available.
    auto failing = spawn_blocking([]() -> Result<bool> { throw std::runtime_error("no answer"); });
    EXPECT_FALSE(await_probe(failing, std::chrono::seconds(5)));
    auto quick = spawn_blocking([]() -> Result<bool> { return true; });
    EXPECT_TRUE(await_probe(quick, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace zv
