// Entry names: decoding (CP437, UTF-8, Info-ZIP's Unicode path field) and
// the safe relative path that extraction relies on; plus the file names the
// download folder gets from the order service's names.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "download/extract.h"
#include "download/zip/entry_name.h"
#include "download/zip/zip_archive.h"
#include "zip/zip_test_util.h"

namespace zv::ziptest {
namespace {

zip::ZipArchive open_bytes(const std::string& bytes) {
    auto a = zip::ZipArchive::open(std::make_unique<zip::MemorySource>(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().message());
    return std::move(a).value();
}

// Builds the Unicode path extra field: a two-byte field id, the body length as two little-endian
// bytes, then a body of one byte 1, the CRC-32 in four little-endian bytes and the UTF-8 name. The
// CRC lets a reader tell whether the field still matches the stored name.
std::string unicode_path_extra(std::string_view raw_name, std::string_view utf8, std::uint32_t crc) {
    std::string body;
    body += '\x01';
    for (int i = 0; i < 4; ++i) body += static_cast<char>((crc >> (8 * i)) & 0xFF);
    body += utf8;
    std::string f = "\x75\x70";
    f += static_cast<char>(body.size() & 0xFF);
    f += static_cast<char>(body.size() >> 8);
    (void)raw_name;
    return f + body;
}

// The stored name is read as UTF-8 only when general-purpose flag 0x0800 is set, and as CP437
// otherwise. A bad UTF-8 sequence becomes U+FFFD (EF BF BD). A Unicode path field wins only while
// its CRC matches the raw name; otherwise the CP437 reading stands.
TEST(EntryNames, DecodedByFlagAndUnicodePathField) {
    const std::string cp437_raw = "zdj\x88" "cie/\x82t\x82 \xA4.jpg";  // "zdjęcie" is not CP437; 0x88 is "ê"
    struct Case {
        EntrySpec entry;
        std::string expected;
    } cases[] = {
        {{.name = cp437_raw}, "zdjêcie/été ñ.jpg"},
        {{.name = "zdjęcie/żółw.jpg", .utf8_flag = true}, "zdjęcie/żółw.jpg"},
        {{.name = "bad\xC3(.jpg", .utf8_flag = true}, "bad\xEF\xBF\xBD(.jpg"},
        {{.name = "zdj\x88.jpg", .extra = unicode_path_extra("zdj\x88.jpg", "zdję.jpg", crc32_of("zdj\x88.jpg"))},
         "zdję.jpg"},
        // A Unicode path whose CRC no longer matches the stored name is stale.
        {{.name = "zdj\x88.jpg", .extra = unicode_path_extra("zdj\x88.jpg", "inna.jpg", 12345)}, "zdjê.jpg"},
    };
    ZipWriter w;
    for (auto& c : cases) w.add(c.entry);
    w.finish();
    auto a = open_bytes(w.bytes());
    ASSERT_EQ(a.size(), std::size(cases));
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a.entry(i).name, cases[i].expected) << i;
}

// nullopt means the name is refused. ".." removes the component before it, but refusal follows
// once it would climb above the root. Absolute, UNC and drive paths, NULs, and parts Windows would
// trim to "." or ".." or to nothing are refused. Device names get a "_" prefix. A ':' becomes '_'
// unless a single letter comes before it, which reads as a drive.
TEST(EntryNames, SafeRelativeComponents) {
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        std::optional<V> expected;
    } cases[] = {
        {"A/x.jpg", V{"A", "x.jpg"}},
        {"A\\sub\\x.jpg", V{"A", "sub", "x.jpg"}},
        {"A/../x.jpg", V{"x.jpg"}},
        {"./A//x.jpg", V{"A", "x.jpg"}},
        {"A/", V{"A"}},
        {"./", V{}},
        {"../x", std::nullopt},
        {"A/../../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/etc/x", std::nullopt},
        {"\\x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"\\\\?\\C:\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"C:x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a/.. /x", std::nullopt},   // Windows would trim it to ".."
        {"a/... /x", std::nullopt},  // and this to "."
        {"a/ /x", std::nullopt},
        {"a:b", std::nullopt},  // drive "a:", relative to its current folder
        {"ab:c", V{"ab_c"}},    // a stream name on Windows
        {"A/x:y.jpg", V{"A", "x_y.jpg"}},
        {"CON", V{"_CON"}},
        {"A/nul.txt", V{"A", "_nul.txt"}},
        {"A/com1", V{"A", "_com1"}},
        {"A/COM10", V{"A", "COM10"}},
        {"A/console", V{"A", "console"}},
        {"A/x.jpg.", V{"A", "x.jpg"}},
        {"A/q?*<>|\".jpg", V{"A", "q______.jpg"}},
        {"A/tab\there", V{"A", "tab_here"}},
        {".zv-partial/x", V{".zv-partial", "x"}},
    };
    for (const auto& c : cases) {
        auto got = zip::safe_relative_components(c.name);
        EXPECT_EQ(got, c.expected) << "name: " << c.name;
    }
}

// Unsafe characters become '_' and trailing dots and spaces are trimmed, while leading ones are
// kept. A name left empty becomes "zamowienie". Unlike entry components, "CON" and DEL pass
// through unchanged.
TEST(FileNames, SanitizeFileName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a:b/c?d\te", "a_b_c_d_e"},
        {"zamówienie 12. . ", "zamówienie 12"},
        {" .lead", " .lead"},
        {". . .", "zamowienie"},
        {"", "zamowienie"},
        {"Łódź–Żółć", "Łódź–Żółć"},
        {"q\"*<>|\\x", "q______x"},
        {"CON", "CON"},
        {"del\x7f", "del\x7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
        // Sanitizing twice must give the same result as sanitizing once.
        EXPECT_EQ(sanitize_file_name(sanitize_file_name(c.in)), sanitize_file_name(c.in)) << c.in;
    }
    std::string out = "x";
    // replace_unsafe_name_chars appends to out instead of overwriting it, so "x" stays in front.
    replace_unsafe_name_chars("a/b", out);
    EXPECT_EQ(out, "xa_b");
}

// Only index 0 uses file_name, sanitized. Without it, index 1 takes the first of file_names. Every
// other index gets "zip" plus the sanitized order name, with "-index" added for indexes above 0.
// An empty file_name sanitizes to "zamowienie" and gets no ".zip".
TEST(FileNames, ArchiveFileNameAndFallbackFolder) {
    OrderArchiveInfo with_name{.name = "Zam/1", .carts = {0}, .file_name = "plik:1.zip", .file_names = {}};
    OrderArchiveInfo no_name{.name = "Zam/1", .carts = {1, 2}, .file_name = std::nullopt, .file_names = {"k1.zip"}};
    OrderArchiveInfo empty_name{.name = "Z", .carts = {0}, .file_name = "", .file_names = {}};
    EXPECT_EQ(archive_file_name(with_name, 0), "plik_1.zip");
    EXPECT_EQ(archive_file_name(no_name, 0), "zipZam_1.zip");
    EXPECT_EQ(archive_file_name(no_name, 1), "k1.zip");
    EXPECT_EQ(archive_file_name(no_name, 2), "zipZam_1-2.zip");  // listed beyond file_names
    EXPECT_EQ(archive_file_name(no_name, 7), "zipZam_1-7.zip");  // not listed
    EXPECT_EQ(archive_file_name(with_name, 3), "zipZam_1-3.zip");
    EXPECT_EQ(archive_file_name(empty_name, 0), "zamowienie");

    EXPECT_EQ(fallback_folder_name(with_name, 0), "Zam_1");
    EXPECT_EQ(fallback_folder_name(no_name, 1), "Zam_1-1");
    EXPECT_EQ(fallback_folder_name(no_name, 2), "Zam_1-2");
    // With two carts, index 0 still gets its "-0" suffix. The name's trailing ". " survives
    // because it is no longer at the end when trimming happens.
    OrderArchiveInfo zero_and_one{.name = "Z. ", .carts = {0, 1}, .file_name = std::nullopt, .file_names = {}};
    EXPECT_EQ(fallback_folder_name(zero_and_one, 0), "Z. -0");
}

}  // namespace
}  // namespace zv::ziptest
