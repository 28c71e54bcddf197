// Extraction into the download folder: where an archive's entries land, what
// hostile or damaged archives can (not) do, and the archive check.
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "download/extract.h"
#include "download/zip/zip_archive.h"
#include "json.h"
#include "zip/zip_test_util.h"

namespace zv::ziptest {
namespace {

std::string archive_of(const std::vector<EntrySpec>& entries, bool zip64_end = false, std::uint16_t disk = 0) {
    ZipWriter w;
    for (const auto& e : entries) w.add(e);
    w.finish(zip64_end, disk);
    return w.bytes();
}

EntrySpec file(std::string name, std::string data, std::uint16_t method = 8) {
    return {.name = std::move(name), .data = std::move(data), .method = method};
}
EntrySpec dir(std::string name) { return {.name = std::move(name)}; }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class Extract : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        dl_ = root_ / "dl";
        outside_ = root_ / "outside";
        fs::create_directories(dl_);
        fs::create_directories(outside_);
        write_file(outside_ / "sentinel", "untouched");
    }
    fs::path put_archive(const std::string& bytes, const std::string& name = "a.zip") {
        fs::path p = root_ / name;
        write_file(p, bytes);
        return p;
    }
    fs::path dl_, outside_;
};

// Where entries land: the common top folder, or the fallback folder.
TEST_F(Extract, CommonTopFolderDecidesTheOutputFolder) {
    struct Case {
        const char* label;
        std::vector<EntrySpec> entries;
        const char* output;                 // below the download folder
        std::vector<std::string> files;     // expected files below the download folder
    } cases[] = {
        {"one root", {dir("A/"), file("A/x.jpg", "1"), file("A/sub/y.jpg", "2")}, "A", {"A/x.jpg", "A/sub/y.jpg"}},
        {"file at the top", {file("x.jpg", "1"), file("A/y.jpg", "2")}, "Zam_ 1", {"Zam_ 1/x.jpg", "Zam_ 1/A/y.jpg"}},
        {"two roots", {file("A/x.jpg", "1"), file("B/y.jpg", "2")}, "Zam_ 1", {"Zam_ 1/A/x.jpg", "Zam_ 1/B/y.jpg"}},
        {"case differs", {file("a/x.jpg", "1"), file("A/y.jpg", "2")}, "Zam_ 1", {"Zam_ 1/a/x.jpg", "Zam_ 1/A/y.jpg"}},
        {"backslash", {file("A\\x.jpg", "1"), file("A/y.jpg", "2")}, "A", {"A/x.jpg", "A/y.jpg"}},
        {"inner dot-dot", {file("A/../x.jpg", "1")}, "Zam_ 1", {"Zam_ 1/x.jpg"}},
        {"leading dot", {file("./A/x.jpg", "1"), file("A/y.jpg", "2")}, "A", {"A/x.jpg", "A/y.jpg"}},
        {"partial folder", {file(".zv-partial/x.jpg", "1")}, "Zam_ 1", {"Zam_ 1/.zv-partial/x.jpg"}},
        {"probe folder", {file(".ZV-Write-Test/x", "1")}, "Zam_ 1", {"Zam_ 1/.ZV-Write-Test/x"}},
        {"device name root", {file("CON/x.jpg", "1")}, "_CON", {"_CON/x.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dl_);
        fs::create_directories(dl_);
        auto out = extract_zip(put_archive(archive_of(c.entries)), dl_, "Zam: 1");
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(*out, dl_ / c.output);
        std::vector<std::string> files;
        for (const auto& [k, v] : tree(dl_))
            if (k.back() != '/') files.push_back(k);
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
}

// Hostile and damaged archives: nothing lands outside the order's folder, no
// half-written file appears under a real name, a good copy stays good, and
// the error is the one the user is shown.
TEST_F(Extract, HostileArchivesWriteNothingOutsideTheOrderFolder) {
    const std::string big = photo_like_bytes(200'000, 9);
    std::string truncated = archive_of({file("A/x.jpg", big)});
    truncated.resize(truncated.size() - 30);
    EntrySpec link{.name = "A/link", .data = "/etc/passwd", .version_made_by = 0x0314,
                   .external_attrs = 0120777u << 16};
    // Deflate data damaged in its middle, once mostly literals (photo-like)
    // and once mostly matches (text): the two inflaters that share the work.
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i)
        text += "Zamówienie " + std::to_string(i * 7919 % 1000) + " zdjęcie 10x15; ";
    auto damaged = [](const std::string& data) {
        EntrySpec e = file("A/x.jpg", data);
        e.compressed = compress(8, data);
        for (std::size_t i = e.compressed->size() / 2, end = i + 16; i < end; ++i) (*e.compressed)[i] ^= 0x5A;
        return e;
    };
    EntrySpec bomb = file("A/bomb.bin", "tiny");
    bomb.zip64 = true;
    bomb.declared_size = 1ull << 60;

    struct Case {
        const char* label;
        std::string archive;
        std::string error;                             // message prefix; empty = success
        std::map<std::string, std::string> expected;   // the order folder's files afterwards
    } cases[] = {
        {"parent", archive_of({file("A/ok.txt", "ok"), file("../x", "evil")}),
         "Archiwum zawiera niebezpieczną ścieżkę: ../x", {}},
        {"absolute", archive_of({file("/etc/x", "evil")}), "Archiwum zawiera niebezpieczną ścieżkę: /etc/x", {}},
        {"drive", archive_of({file("C:\\x", "evil")}), "Archiwum zawiera niebezpieczną ścieżkę: C:\\x", {}},
        {"unc", archive_of({file("\\\\srv\\share\\x", "evil")}), "Archiwum zawiera niebezpieczną ścieżkę: ", {}},
        {"backslash climb", archive_of({file("a\\..\\..\\x", "evil")}),
         "Archiwum zawiera niebezpieczną ścieżkę: a\\..\\..\\x", {}},
        {"dots and spaces", archive_of({file("A/.. /x", "evil")}), "Archiwum zawiera niebezpieczną ścieżkę: A/.. /x",
         {}},
        {"device", archive_of({file("CON", "c")}), "", {{"Zam/_CON", "c"}}},
        {"drive letter", archive_of({file("a:b", "c")}), "Archiwum zawiera niebezpieczną ścieżkę: a:b", {}},
        {"colon", archive_of({file("A/x:y", "c")}), "", {{"A/x_y", "c"}}},
        {"symlink entry", archive_of({link}), "", {{"A/link", "/etc/passwd"}}},
        {"larger than declared", archive_of({file("A/ok.txt", "ok"), [&] {
              auto e = file("A/x.jpg", big);
              e.declared_size = 1000;
              return e;
          }()}),
         "Błąd pliku: entry A/x.jpg yields more data than its header declares", {{"A/ok.txt", "ok"}, {"A/x.jpg", "good copy"}}},
        {"shorter than declared", archive_of({[&] {
              auto e = file("A/x.jpg", big);
              e.declared_size = big.size() + 1;
              return e;
          }()}),
         "Błąd pliku: entry A/x.jpg is shorter than its header declares", {{"A/x.jpg", "good copy"}}},
        {"bad crc", archive_of({[&] {
              auto e = file("A/x.jpg", big);
              e.crc = crc32_of(big) ^ 1;
              return e;
          }()}),
         "Błąd pliku: CRC-32 mismatch in entry A/x.jpg", {{"A/x.jpg", "good copy"}}},
        {"local header lies", archive_of({[&] {
              auto e = file("A/x.jpg", big);
              e.local_size = 5;
              return e;
          }()}),
         "Błąd odczytu ZIP: local header of entry A/x.jpg disagrees", {{"A/x.jpg", "good copy"}}},
        {"truncated", truncated, "Uszkodzone archiwum ZIP: ", {{"A/x.jpg", "good copy"}}},
        {"encrypted", archive_of({[&] {
              auto e = file("A/x.jpg", big);
              e.extra_flags = 1;
              return e;
          }()}),
         "Błąd odczytu ZIP: entry A/x.jpg is encrypted", {{"A/x.jpg", "good copy"}}},
        {"unknown method", archive_of({file("A/x.jpg", "data", 0), [] {
              auto e = file("A/y.jpg", "zz", 0);
              e.method = 98;
              e.compressed = "zz";
              return e;
          }()}),
         "Błąd odczytu ZIP: entry A/y.jpg uses unsupported compression method 98", {{"A/x.jpg", "good copy"}}},
        {"other disk", archive_of({file("A/x.jpg", "1")}, false, 1), "Uszkodzone archiwum ZIP: multi-disk",
         {{"A/x.jpg", "good copy"}}},
        {"bomb", archive_of({bomb}), "Za mało miejsca na dysku", {{"A/x.jpg", "good copy"}}},
        {"damaged deflate, literals", archive_of({damaged(big)}), "Błąd pliku: ", {{"A/x.jpg", "good copy"}}},
        {"damaged deflate, matches", archive_of({damaged(text)}), "Błąd pliku: ", {{"A/x.jpg", "good copy"}}},
        {"larger than declared, matches", archive_of({[&] {
              auto e = file("A/x.jpg", text);
              e.declared_size = text.size() - 1000;
              return e;
          }()}),
         "Błąd pliku: entry A/x.jpg yields more data than its header declares", {{"A/x.jpg", "good copy"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dl_);
        fs::create_directories(dl_);
        // A good copy from an earlier extraction that a failure must not spoil.
        bool has_good_copy = c.expected.count("A/x.jpg") && c.expected.at("A/x.jpg") == "good copy";
        if (has_good_copy) {
            fs::create_directories(dl_ / "A");
            write_file(dl_ / "A" / "x.jpg", "good copy");
        }
        auto out = extract_zip(put_archive(c.archive), dl_, "Zam");
        if (c.error.empty()) {
            ASSERT_TRUE(out.ok()) << out.error().message();
        } else {
            ASSERT_FALSE(out.ok());
            EXPECT_TRUE(starts_with(out.error().message(), c.error)) << out.error().message();
        }
        auto files = tree(dl_);
        std::erase_if(files, [](const auto& kv) { return kv.first.back() == '/'; });
        EXPECT_EQ(files, c.expected);
        EXPECT_EQ(tree(outside_), (std::map<std::string, std::string>{{"sentinel", "untouched"}}));
        EXPECT_FALSE(fs::exists(root_ / "x"));
    }
}

// Entries are unpacked by several threads, yet the answer is the one an
// in-order pass gives: the earliest damaged entry's error, with every entry
// before it written whole.
TEST_F(Extract, SeveralDamagedEntriesAnswerTheEarliest) {
    std::vector<EntrySpec> entries;
    for (int i = 0; i < 12; ++i) {
        EntrySpec e = file("A/img" + std::to_string(i) + ".jpg", photo_like_bytes(300'000, 40 + i));
        if (i == 5 || i == 9) e.crc = crc32_of(e.data) ^ 1;
        entries.push_back(std::move(e));
    }
    auto out = extract_zip(put_archive(archive_of(entries)), dl_, "Zam");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "Błąd pliku: CRC-32 mismatch in entry A/img5.jpg");
    auto files = tree(dl_);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(files["A/img" + std::to_string(i) + ".jpg"], entries[i].data) << i;
    EXPECT_FALSE(files.count("A/img5.jpg"));
    EXPECT_FALSE(files.count("A/img9.jpg"));
}

// A link inside the download folder is never followed, even where the
// archive's own folder would go.
TEST_F(Extract, LinkInTheDownloadFolderIsNotFollowed) {
    fs::create_directory_symlink(outside_, dl_ / "A");
    auto out = extract_zip(put_archive(archive_of({file("A/x.jpg", "evil")})), dl_, "Zam");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(tree(outside_), (std::map<std::string, std::string>{{"sentinel", "untouched"}}));

    fs::remove(dl_ / "A");
    fs::create_directories(dl_ / "A");
    fs::create_symlink(outside_ / "sentinel", dl_ / "A" / "x.jpg");
    out = extract_zip(put_archive(archive_of({file("A/x.jpg", "new")})), dl_, "Zam");
    ASSERT_TRUE(out.ok()) << out.error().message();
    // The link itself is replaced by the file; its target is untouched.
    EXPECT_FALSE(fs::is_symlink(dl_ / "A" / "x.jpg"));
    EXPECT_EQ(read_file(dl_ / "A" / "x.jpg"), "new");
    EXPECT_EQ(read_file(outside_ / "sentinel"), "untouched");
}

TEST_F(Extract, EmptyAndNonArchivesAndMissingFiles) {
    ASSERT_TRUE(run_in(root_, "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip','w').close()\""));
    write_file(root_ / "zero.zip", "");
    write_file(root_ / "text.zip", "to nie jest archiwum");

    for (const char* name : {"zero.zip", "text.zip"}) {
        auto out = extract_zip(root_ / name, dl_, "Zam");
        ASSERT_FALSE(out.ok());
        EXPECT_TRUE(starts_with(out.error().message(), "Uszkodzone archiwum ZIP: not a ZIP archive"))
            << out.error().message();
        auto v = verify_zip(root_ / name);
        ASSERT_FALSE(v.ok());
        EXPECT_TRUE(starts_with(v.error().message(), "Uszkodzone archiwum ZIP: ")) << v.error().message();
    }
    auto out = extract_zip(root_ / "empty.zip", dl_, "Zam");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "Archiwum ZIP jest puste.");
    EXPECT_EQ(verify_zip(root_ / "empty.zip").error().message(), "Archiwum ZIP jest puste.");

    out = extract_zip(root_ / "missing.zip", dl_, "Zam");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(verify_zip(root_ / "missing.zip").error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(tree(dl_).empty());
}

TEST_F(Extract, SecondExtractionOverwritesAndKeepsOtherFiles) {
    fs::path a = put_archive(archive_of({file("x.jpg", "v1"), file("s/y.jpg", "v1")}));
    ASSERT_TRUE(extract_zip(a, dl_, "Zam").ok());
    write_file(dl_ / "Zam" / "mine.txt", "user's file");
    a = put_archive(archive_of({file("x.jpg", "v2"), file("s/y.jpg", "v2")}));
    auto out = extract_zip(a, dl_, "Zam");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, dl_ / "Zam");
    EXPECT_EQ(tree(dl_ / "Zam"), (std::map<std::string, std::string>{
                                     {"mine.txt", "user's file"}, {"s/", ""}, {"s/y.jpg", "v2"}, {"x.jpg", "v2"}}));
}

// Temporary files of an extraction killed long ago are cleared from the
// folders a later extraction writes into; young ones (a running extraction's)
// and everything else stay.
TEST_F(Extract, OldTemporaryFilesAreCleared) {
    fs::create_directories(dl_ / "A");
    write_file(dl_ / "A" / ".zv-extract-old", "left by a killed run");
    write_file(dl_ / "A" / ".zv-extract-young", "being written");
    write_file(dl_ / "A" / "user.txt", "keep");
    fs::last_write_time(dl_ / "A" / ".zv-extract-old",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(extract_zip(put_archive(archive_of({file("A/x.jpg", "1")})), dl_, "Zam").ok());
    EXPECT_FALSE(fs::exists(dl_ / "A" / ".zv-extract-old"));
    EXPECT_TRUE(fs::exists(dl_ / "A" / ".zv-extract-young"));
    EXPECT_TRUE(fs::exists(dl_ / "A" / "user.txt"));
}

// The check used when archives are not unpacked reads every entry through,
// so damage in any entry fails it.
TEST_F(Extract, VerifyReadsEveryEntry) {
    const std::string big = photo_like_bytes(100'000, 4);
    EXPECT_TRUE(verify_zip(put_archive(archive_of({file("a", big), file("b", big, 12)}))).ok());

    auto bad = file("b", big);
    bad.crc = 7;
    auto v = verify_zip(put_archive(archive_of({file("a", big), bad})));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "Błąd pliku: CRC-32 mismatch in entry b");

    auto enc = file("b", big);
    enc.extra_flags = 1;
    v = verify_zip(put_archive(archive_of({file("a", big), enc})));
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(starts_with(v.error().message(), "Błąd odczytu ZIP: entry b is encrypted")) << v.error().message();
}

TEST_F(Extract, PrependedStubAndZip64FromPython) {
    ZipWriter w;
    w.prefix(std::string(1000, 'M'));
    w.add(file("A/x.jpg", "stub"));
    w.finish();
    auto out = extract_zip(put_archive(w.bytes()), dl_, "Zam");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(read_file(dl_ / "A" / "x.jpg"), "stub");

    // More than 65535 entries make Python write the ZIP64 end records.
    ASSERT_TRUE(run_in(root_, "python3 -c \"import zipfile\n"
                              "with zipfile.ZipFile('many.zip','w') as z:\n"
                              "  for i in range(66000): z.writestr('M/%05d.txt' % i, str(i))\""));
    auto check = verify_zip(root_ / "many.zip");
    EXPECT_TRUE(check.ok()) << check.error().message();
    auto archive = zip::ZipArchive::open_file(root_ / "many.zip");
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->size(), 66000u);
    EXPECT_EQ(archive->entry(65999).name, "M/65999.txt");
}

// An archive comment may hold the bytes of another end record. Made by zip,
// the comment set by Python; each must open and extract like the plain one.
TEST_F(Extract, CommentHoldingAnEndRecord) {
    fs::create_directories(root_ / "A");
    write_file(root_ / "A" / "x.jpg", photo_like_bytes(50'000, 9));
    ASSERT_TRUE(run_in(root_, "zip -q -r base.zip A"));
    struct Case {
        const char* name;
        std::string comment;  // a Python bytes expression
    };
    // A stray end record: no comment of its own (so it does not reach the end
    // of the file when text follows it) and a directory far outside the file.
    const std::string stray = "b'PK\\x05\\x06' + struct.pack('<4H2IH', 0, 0, 1, 1, 46, 0x7fff0000, 0)";
    // One that does reach the end and points at the first local header.
    const std::string at_start = "b'PK\\x05\\x06' + struct.pack('<4H2IH', 0, 0, 1, 1, 46, 0, 0)";
    const Case cases[] = {
        {"middle", "b'lab note ' + " + stray + " + b' more text'"},
        {"last_outside", "b'lab note ' + " + stray},
        {"last_not_a_directory", "b'lab note ' + " + at_start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".zip";
        ASSERT_TRUE(run_in(root_, "cp base.zip " + name + " && python3 -c \"import struct, zipfile\n"
                                  "with zipfile.ZipFile('" + name + "', 'a') as z: z.comment = " + c.comment + "\""));
        auto check = verify_zip(root_ / name);
        EXPECT_TRUE(check.ok()) << check.error().message();
        fs::path out = root_ / ("out-" + std::string(c.name));
        fs::create_directories(out);
        auto done = extract_zip(root_ / name, out, "Zam");
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_EQ(read_file(out / "A" / "x.jpg"), read_file(root_ / "A" / "x.jpg"));
    }
}

// Archives made by Python's zipfile, which writes a name as often as it is
// given: the entries are (name, text) pairs, or (name, size) for that many
// random bytes. Answers the archive's path.
fs::path python_zip(const fs::path& dir, const std::string& label,
                    const std::vector<std::pair<std::string, std::variant<std::string, std::size_t>>>& entries) {
    Json spec = Json::array();
    for (const auto& [name, data] : entries) {
        if (const auto* text = std::get_if<std::string>(&data)) spec.push_back({{"name", name}, {"text", *text}});
        else spec.push_back({{"name", name}, {"size", std::get<std::size_t>(data)}});
    }
    write_file(dir / (label + ".json"), spec.dump());
    EXPECT_TRUE(run_in(dir, "python3 -W ignore -c \"import json, random, zipfile\n"
                            "spec = json.load(open('" + label + ".json'))\n"
                            "with zipfile.ZipFile('" + label + ".zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                            "  for i, e in enumerate(spec):\n"
                            "    z.writestr(e['name'], e['text'] if 'text' in e else random.Random(i).randbytes(e['size']))\""));
    return dir / (label + ".zip");
}

// The files below `dir`: short contents as they are, long ones by their size.
std::map<std::string, std::string> file_listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : tree(dir))
        if (k.back() != '/') out[k] = v.size() > 64 ? "<" + std::to_string(v.size()) + " B>" : v;
    return out;
}

// Entries are written by several threads, yet where an archive names one file
// twice (also through "./", "//", a backslash or a replaced character) the
// copy that stays is the later one in index order, every time, as one pass
// in index order leaves it.
TEST_F(Extract, ANameGivenTwiceKeepsTheLaterCopy) {
    constexpr std::size_t kBig = 3'600'000;
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::variant<std::string, std::size_t>>> entries;
        std::map<std::string, std::string> expected;  // the files below the download folder
    } cases[] = {
        {"big first copy", {{"z/foto.jpg", kBig}, {"z/inne.jpg", "inne"}, {"z/foto.jpg", "ostatnia"}},
         {{"z/foto.jpg", "ostatnia"}, {"z/inne.jpg", "inne"}}},
        {"small first copy", {{"z/foto.jpg", "pierwsza"}, {"z/inne.jpg", "inne"}, {"z/foto.jpg", "ostatnia"}},
         {{"z/foto.jpg", "ostatnia"}, {"z/inne.jpg", "inne"}}},
        {"three copies", {{"z/foto.jpg", kBig}, {"z/foto.jpg", kBig / 2}, {"z/foto.jpg", "trzecia"}},
         {{"z/foto.jpg", "trzecia"}}},
        {"one path spelt four ways",
         {{"z/foto.jpg", kBig}, {"z/./foto.jpg", kBig / 3}, {"z//foto.jpg", kBig / 4}, {"z\\foto.jpg", "ukosnik"}},
         {{"z/foto.jpg", "ukosnik"}}},
        {"colon replaced", {{"z/a:b.jpg", kBig}, {"z/a_b.jpg", "podkreslnik"}}, {{"z/a_b.jpg", "podkreslnik"}}},
        {"trailing dot cut", {{"z/x.jpg", kBig}, {"z/inne.jpg", "inne"}, {"z/x.jpg.", "kropka"}},
         {{"z/x.jpg", "kropka"}, {"z/inne.jpg", "inne"}}},
        // Names that differ only in case are two files here; where the
        // folder folds case they are one, and the later one stays there too.
        {"case differs", {{"z/Foto.jpg", kBig}, {"z/foto.jpg", "male"}},
         {{"z/Foto.jpg", "<3600000 B>"}, {"z/foto.jpg", "male"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path archive = python_zip(root_, std::string("dup-") + std::to_string(&c - cases), c.entries);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::remove_all(dl_);
            fs::create_directories(dl_);
            auto out = extract_zip(archive, dl_, "Zam");
            ASSERT_TRUE(out.ok()) << out.error().message();
            EXPECT_EQ(*out, dl_ / "z");
            ASSERT_EQ(file_listing(dl_), c.expected);
        }
    }
}

// A path that one entry makes a file and another a folder fails on the later
// of the two, with the message one pass in index order gives, and everything
// before it is written.
TEST_F(Extract, FileAndFolderAtOnePathFailOnTheLaterEntry) {
    constexpr std::size_t kBig = 2'000'000;
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::variant<std::string, std::size_t>>> entries;
        std::string error;                             // after "Błąd pliku: ", the download folder following
        std::map<std::string, std::string> expected;  // the files below the download folder afterwards
    } cases[] = {
        {"file, then below it", {{"A/a", "plik"}, {"A/a/b", kBig}}, "w miejscu folderu jest plik (A/a)",
         {{"A/a", "plik"}}},
        {"below it, then the file", {{"A/a/b", "w folderze"}, {"A/a", kBig}}, "w miejscu pliku jest folder (A/a)",
         {{"A/a/b", "w folderze"}}},
        {"folder entry, then the file", {{"A/a/", ""}, {"A/x.jpg", kBig}, {"A/a", "plik"}},
         "w miejscu pliku jest folder (A/a)", {{"A/x.jpg", "<2000000 B>"}}},
        {"one path once the dot is cut", {{"A/x.", "kropka"}, {"A/inne", kBig}, {"A/x/y", "y"}},
         "w miejscu folderu jest plik (A/x)", {{"A/x", "kropka"}, {"A/inne", "<2000000 B>"}}},
        {"deeper below a file", {{"A/big", kBig}, {"A/a", "plik"}, {"A/a/b/c", "c"}},
         "w miejscu folderu jest plik (A/a)", {{"A/big", "<2000000 B>"}, {"A/a", "plik"}}},
        // A copy of a name after the clash does not stand in for the copy
        // before it: the pass in order stops first.
        {"a copy after the clash", {{"A/a", "pierwsza"}, {"A/a/b", kBig}, {"A/a", "druga"}},
         "w miejscu folderu jest plik (A/a)", {{"A/a", "pierwsza"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path archive = python_zip(root_, std::string("clash-") + std::to_string(&c - cases), c.entries);
        const std::string open = c.error.substr(0, c.error.find('(') + 1);
        const std::string expected_error =
            "Błąd pliku: " + open + (dl_ / c.error.substr(open.size(), c.error.size() - open.size() - 1)).string() + ")";
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::remove_all(dl_);
            fs::create_directories(dl_);
            auto out = extract_zip(archive, dl_, "Zam");
            ASSERT_FALSE(out.ok());
            ASSERT_EQ(out.error().message(), expected_error);
            ASSERT_EQ(file_listing(dl_), c.expected);
        }
    }
}

TEST_F(Extract, BlockingJobsGiveTheResult) {
    fs::path a = put_archive(archive_of({file("A/x.jpg", "job")}));
    auto done = extract_zip_task(a.string(), dl_.string(), "Zam").wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->ok()) << done->error().message();
    EXPECT_EQ(done->value(), dl_ / "A");
    auto checked = verify_zip_task(a.string()).wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(checked.has_value());
    EXPECT_TRUE(checked->ok());
    auto failed = verify_zip_task((root_ / "none.zip").string()).wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace zv::ziptest
