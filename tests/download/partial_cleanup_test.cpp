// The clean-up of stale partial files: by age, files only, never through a
// symbolic link.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "db_fixture.h"
#include "support/scratch_dir.h"
#include "download/extract.h"
#include "download/folder_check.h"
#include "download/queue.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, std::chrono::minutes age, bool link = false) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
    if (link) {
        ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
    } else {
        ASSERT_EQ(::utimes(p.c_str(), tv), 0);
    }
}

TEST(PartialCleanup, RemovesOnlyFilesOlderThanAnHourAndNeverFollowsLinks) {
    const zv::testing::ScratchDir scratch;
    const fs::path& root = scratch.path();
    const fs::path partial = root / ".zv-partial";
    fs::create_directories(partial / "podfolder");
    std::ofstream(partial / "stary.zip.part") << "x";
    std::ofstream(partial / "swiezy.zip.part") << "x";
    std::ofstream(partial / "podfolder" / "w.part") << "x";
    touch(partial / "stary.zip.part", std::chrono::minutes(61));
    touch(partial / "swiezy.zip.part", std::chrono::minutes(59));
    touch(partial / "podfolder", std::chrono::minutes(120));
    // A file elsewhere, old, reached through an old link inside the folder:
    // the link may go, the file must stay.
    const fs::path precious = root / "cenny.jpg";
    std::ofstream(precious) << "cenne";
    touch(precious, std::chrono::minutes(300));
    fs::create_symlink(precious, partial / "link.part");
    touch(partial / "link.part", std::chrono::minutes(300), true);
    // Staging folders of extractions: an old one nobody uses goes, with what
    // it holds; one in use, and a recent one, stay.
    for (const char* name : {"extract-1", "extract-2", "extract-3"}) {
        fs::create_directories(partial / name / "Zdjecia");
        std::ofstream(partial / name / "Zdjecia" / "a.jpg") << "x";
    }
    fs::create_symlink(precious, partial / "extract-1" / "Zdjecia" / "link.jpg");
    touch(partial / "extract-1", std::chrono::minutes(90));
    touch(partial / "extract-2", std::chrono::minutes(90));
    // A recent link to an old file stays: its own time counts.
    fs::create_symlink(precious, partial / "nowy-link.part");

    remove_stale_partials(partial, {"extract-2"});
    EXPECT_FALSE(fs::exists(partial / "extract-1"));
    EXPECT_TRUE(fs::exists(partial / "extract-2" / "Zdjecia" / "a.jpg"));
    EXPECT_TRUE(fs::exists(partial / "extract-3" / "Zdjecia" / "a.jpg"));
    EXPECT_FALSE(fs::exists(partial / "stary.zip.part"));
    EXPECT_TRUE(fs::exists(partial / "swiezy.zip.part"));
    EXPECT_TRUE(fs::exists(partial / "podfolder" / "w.part"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(partial / "link.part")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(partial / "nowy-link.part")));
    EXPECT_EQ(fs::file_size(precious), 5u);

    // A partial folder that is itself a link is not cleaned through.
    const fs::path elsewhere = root / "gdzie-indziej";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "stary.part") << "x";
    touch(elsewhere / "stary.part", std::chrono::minutes(300));
    const fs::path linked_root = root / "inny";
    fs::create_directories(linked_root);
    fs::create_directory_symlink(elsewhere, linked_root / ".zv-partial");
    remove_stale_partials(linked_root / ".zv-partial");
    EXPECT_TRUE(fs::exists(elsewhere / "stary.part"));

    // A folder that does not exist is no failure.
    remove_stale_partials(root / "brak" / ".zv-partial");
}

// The folder setting is UTF-8 text. Read as a narrow path it would name
// another folder wherever the system code page is not UTF-8 (Windows), so a
// lab's "Zdjęcia" folder would look unavailable.
TEST(DownloadFolderText, PolishLettersNameTheFolderTheSettingNames) {
    const zv::testing::ScratchDir scratch;
    const fs::path& root = scratch.path();
    const std::string text = (root / "Zdjęcia ślubne").string();
    fs::create_directories(root / path_from_utf8("Zdjęcia ślubne"));

    Settings s;
    s.download_folder = text;
    const auto folder = configured_download_folder(s);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(path_to_utf8(folder->filename()), "Zdjęcia ślubne");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_TRUE(check_download_folder(text));

    // A staging folder of an order whose id has Polish letters is known as
    // the same name when it is in use.
    const fs::path partial = *folder / ".zv-partial";
    const std::string staging = staging_folder_name(FileKey{"Łódź-7", 2});
    fs::create_directories(partial / path_from_utf8(staging));
    touch(partial / path_from_utf8(staging), std::chrono::minutes(90));
    remove_stale_partials(partial, {staging});
    EXPECT_TRUE(fs::exists(partial / path_from_utf8(staging)));
}

}  // namespace
}  // namespace zv
