// An extraction killed at any moment leaves under each real name either the
// earlier good copy or the archive's full content, never a part of it: data
// goes to a temporary name first and is renamed into place once checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "download/extract.h"
#include "zip/zip_test_util.h"

namespace zv::ziptest {
namespace {

constexpr int kEntries = 24;
constexpr std::size_t kEntrySize = 1'500'000;

std::string content(int version, int i) {
    return photo_like_bytes(kEntrySize, static_cast<std::uint64_t>(version * 1000 + i));
}

std::string entry_name(int i) { return "A/img_" + std::to_string(i) + ".jpg"; }

void write_archive(const fs::path& p, int version) {
    ZipWriter w;
    for (int i = 0; i < kEntries; ++i) w.add({.name = entry_name(i), .data = content(version, i), .method = 8});
    w.finish();
    write_file(p, w.bytes());
}

// Extracts in a child process and kills it after `delay`; false when the
// child had already finished.
bool extract_and_kill(const fs::path& archive, const fs::path& dl, std::chrono::microseconds delay) {
    pid_t pid = fork();
    if (pid == 0) {
        auto r = extract_zip(archive, dl, "Zam");
        _exit(r.ok() ? 0 : 1);
    }
    std::this_thread::sleep_for(delay);
    bool killed = kill(pid, SIGKILL) == 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return killed && WIFSIGNALED(status);
}

class KilledExtraction : public TempDirTest {};

TEST_F(KilledExtraction, LeavesOnlyWholeFilesUnderRealNames) {
    write_archive(root_ / "v1.zip", 1);
    write_archive(root_ / "v2.zip", 2);
    std::vector<std::string> v1, v2;
    for (int i = 0; i < kEntries; ++i) {
        v1.push_back(content(1, i));
        v2.push_back(content(2, i));
    }

    int killed_midway = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::path dl = root_ / ("dl" + std::to_string(round));
        fs::create_directories(dl);
        bool with_good_copy = round % 2 == 0;
        if (with_good_copy) ASSERT_TRUE(extract_zip(root_ / "v1.zip", dl, "Zam").ok());

        bool killed = extract_and_kill(root_ / "v2.zip", dl, std::chrono::microseconds(2000 + round * 9000));
        int new_files = 0;
        for (int i = 0; i < kEntries; ++i) {
            fs::path p = dl / entry_name(i);
            if (!fs::exists(p)) {
                EXPECT_FALSE(with_good_copy) << p;
                continue;
            }
            std::string got = read_file(p);
            bool whole_new = got == v2[i];
            bool whole_old = with_good_copy && got == v1[i];
            EXPECT_TRUE(whole_new || whole_old) << p << " holds " << got.size() << " bytes of neither version";
            new_files += whole_new;
        }
        if (killed && new_files < kEntries) ++killed_midway;
        // Only temporary files may be left besides the entries.
        for (const auto& [name, data] : tree(dl / "A")) {
            bool is_entry = name.rfind("img_", 0) == 0;
            bool is_temp = name.rfind(".zv-extract-", 0) == 0;
            EXPECT_TRUE(is_entry || is_temp) << name;
        }
    }
    // The delays are spread so that most rounds stop part way; if none did,
    // the test did not test anything.
    EXPECT_GT(killed_midway, 0);
}

}  // namespace
}  // namespace zv::ziptest
