// Every compression method, in archives made by the real tools where one is
// on the machine (Python's zipfile, Info-ZIP zip, 7-Zip) and by our raw
// writer for zstd (no tool here writes it into ZIP files) and once more for
// every method, reads back byte-identical to its source.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <zstd.h>

#include "download/extract.h"
#include "download/zip/decoders.h"
#include "download/zip/deflate64.h"
#include "download/zip/entry_name.h"
#include "download/zip/zip_archive.h"
#include "zip/zip_test_util.h"

namespace zv::ziptest {
namespace {

std::string read_entry(zip::ZipArchive& a, std::size_t i) {
    auto r = a.open_entry(i);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return {};
    std::string out;
    std::vector<std::uint8_t> buf(7777);  // an odd size, so reads end mid-block
    for (;;) {
        auto n = r->read(buf);
        EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message());
        if (!n.ok() || *n == 0) break;
        out.append(reinterpret_cast<char*>(buf.data()), *n);
    }
    return out;
}

// A small order: photo-like data, compressible text, a block repeated at a
// distance above 32 KiB (so Deflate64 uses its far distance codes), an empty
// file and a Polish name in a subfolder.
void make_source(const fs::path& root) {
    fs::create_directories(root / "photos" / "sub");
    write_file(root / "photos" / "IMG_0001.jpg", photo_like_bytes(300'000, 1));
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) text += "Zamówienie " + std::to_string(i) + ": odbitki 10x15, matowe\n";
    write_file(root / "photos" / "notes.txt", text);
    std::string block = photo_like_bytes(40'000, 2), rep;
    for (int i = 0; i < 5; ++i) rep += block;
    write_file(root / "photos" / "repeat.bin", rep);
    write_file(root / "photos" / "empty.txt", "");
    write_file(root / "photos" / "sub" / "zażółć gęślą.txt", "jaźń\n");
}

struct ToolCase {
    const char* label;
    const char* tool;     // must be on PATH
    const char* command;  // run in the source folder, writes out.zip
    std::uint16_t method;  // what every non-empty file must be stored with
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

const char* kPyZip =
    "python3 -c \"import zipfile,os,sys\n"
    "with zipfile.ZipFile('out.zip','w',compression=int(sys.argv[1])) as z:\n"
    "  for d,_,fs in sorted(os.walk('photos')):\n"
    "    for f in sorted(fs): z.write(os.path.join(d,f))\" ";

class ToolMethods : public TempDirTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolMethods, ReaderAndExtractionGiveTheSourceBack) {
    const ToolCase& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    fs::path src = root_ / "src";
    make_source(src);
    std::string cmd = c.command;
    if (cmd.rfind("PY", 0) == 0) cmd = kPyZip + cmd.substr(2);
    ASSERT_TRUE(run_in(src, cmd));

    auto archive = zip::ZipArchive::open_file(src / "out.zip");
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    // Source files by their stored bytes (the UTF-8 names on disk). Tools
    // that do not flag UTF-8 names (Info-ZIP here) get them read as CP437,
    // so the extracted tree is compared under the reader's decoded names.
    auto source = tree(src / "photos");
    std::map<std::string, std::string> expected_out;
    int files = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        const auto& e = archive->entry(i);
        if (e.is_dir()) continue;
        ++files;
        ASSERT_EQ(e.raw_name.rfind("photos/", 0), 0u) << e.name;
        std::string rel = e.raw_name.substr(7);
        ASSERT_TRUE(source.count(rel)) << "unexpected entry " << e.name;
        EXPECT_EQ(e.name, (e.flags & 0x0800) ? e.raw_name : zip::decode_cp437(e.raw_name));
        // Tools store tiny files as they are; every real one must use the method.
        if (e.uncompressed_size > 1000) EXPECT_EQ(e.method, c.method) << e.name;
        EXPECT_TRUE(read_entry(*archive, i) == source[rel]) << e.name << " differs";
        expected_out[e.name.substr(7)] = source[rel];
    }
    EXPECT_EQ(files, 5);

    fs::path dl = root_ / "dl";
    fs::create_directories(dl);
    auto out = extract_zip(src / "out.zip", dl, "fallback");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, dl / "photos");
    auto got = tree(dl / "photos");
    std::erase_if(got, [](const auto& kv) { return kv.first.back() == '/'; });
    EXPECT_TRUE(got == expected_out);
    EXPECT_TRUE(verify_zip(src / "out.zip").ok());
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, ToolMethods,
    ::testing::Values(ToolCase{"python_stored", "python3", "PY0", 0},
                      ToolCase{"python_deflate", "python3", "PY8", 8},
                      ToolCase{"python_bzip2", "python3", "PY12", 12},
                      ToolCase{"python_lzma", "python3", "PY14", 14},
                      ToolCase{"infozip_deflate", "zip", "zip -q -r out.zip photos", 8},
                      ToolCase{"infozip_bzip2", "zip", "zip -q -r -Z bzip2 out.zip photos", 12},
                      ToolCase{"infozip_streamed", "zip", "zip -q -r -fd - photos > out.zip", 8},
                      ToolCase{"sevenzip_deflate64", "7zz", "7zz a -bd -tzip -mm=Deflate64 out.zip photos", 9},
                      ToolCase{"sevenzip_lzma", "7zz", "7zz a -bd -tzip -mm=LZMA out.zip photos", 14},
                      ToolCase{"sevenzip_lzma_eos", "7zz", "7zz a -bd -tzip -mm=LZMA:eos out.zip photos", 14},
                      ToolCase{"sevenzip_xz", "7zz", "7zz a -bd -tzip -mm=XZ out.zip photos", 95},
                      ToolCase{"sevenzip_deflate", "7zz", "7zz a -bd -tzip -mx=9 out.zip photos", 8}),
    [](const auto& info) { return std::string(info.param.label); });

// XZ and zstd (and every other method once more) through our own writer,
// with and without data descriptors and ZIP64 fields.
class WriterMethods : public TempDirTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(WriterMethods, ReadsBackExactly) {
    const std::uint16_t method = GetParam();
    const std::string data = photo_like_bytes(500'000, 7) + std::string(100'000, 'x');
    ZipWriter w;
    w.add({.name = "A/plain.bin", .data = data, .method = method});
    w.add({.name = "A/descriptor.bin", .data = data, .method = method, .data_descriptor = true});
    w.add({.name = "A/zip64.bin", .data = data, .method = method, .zip64 = true});
    w.add({.name = "A/both.bin", .data = data, .method = method, .data_descriptor = true, .zip64 = true});
    w.add({.name = "A/empty.bin", .data = "", .method = method});
    w.finish(/*zip64_end=*/true);
    write_file(root_ / "a.zip", w.bytes());

    auto archive = zip::ZipArchive::open_file(root_ / "a.zip");
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    ASSERT_EQ(archive->size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(read_entry(*archive, i) == data) << archive->entry(i).name;
    EXPECT_EQ(read_entry(*archive, 4), "");
    fs::create_directories(root_ / "dl");
    auto out = extract_zip(root_ / "a.zip", root_ / "dl", "x");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_TRUE(read_file(root_ / "dl" / "A" / "both.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, WriterMethods, ::testing::Values(0, 8, 12, 14, 93, 95),
                         [](const auto& info) { return "method_" + std::to_string(info.param); });

TEST(ZstdMultiFrame, FramesFollowingEachOtherReadAsOneEntry) {
    std::string a = photo_like_bytes(70'000, 3), b = std::string(50'000, 'q');
    ZipWriter w;
    w.add({.name = "x.bin", .data = a + b, .method = 93, .compressed = compress(93, a) + compress(93, b)});
    w.finish();
    auto archive = zip::ZipArchive::open(std::make_unique<zip::MemorySource>(
        std::span(reinterpret_cast<const std::uint8_t*>(w.bytes().data()), w.bytes().size())));
    ASSERT_TRUE(archive.ok());
    EXPECT_TRUE(read_entry(*archive, 0) == a + b);
}

// A zstd frame streamed without its size: the header carries the window.
std::string zstd_streamed(std::string_view data, int window_log) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
    std::string out(ZSTD_compressBound(data.size()) + 1024, '\0');
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_inBuffer ib{data.data(), data.size(), 0};
    ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(c, &ob, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.resize(ob.pos);
    return out;
}

// Frames with large windows (16 MiB here) take turns while small ones run
// side by side; an entry whose second frame is the large one takes its turn
// mid-entry. Every entry still comes out whole.
class ZstdWindows : public TempDirTest {};

TEST_F(ZstdWindows, LargeAndSmallWindowsAmongParallelEntries) {
    ZipWriter w;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "A/img" + std::to_string(i) + ".jpg";
        std::string data = photo_like_bytes(300'000, 70 + i);
        w.add({.name = name, .data = data, .method = 93, .compressed = zstd_streamed(data, i % 2 ? 24 : 20)});
        expected[name] = std::move(data);
    }
    std::string a = photo_like_bytes(100'000, 90), b = photo_like_bytes(100'000, 91);
    w.add({.name = "A/two.bin",
           .data = a + b,
           .method = 93,
           .compressed = zstd_streamed(a, 20) + zstd_streamed(b, 24)});
    expected["A/two.bin"] = a + b;
    w.finish();
    write_file(root_ / "w.zip", w.bytes());

    auto out = extract_zip(root_ / "w.zip", root_ / "dl", "Zam");
    ASSERT_TRUE(out.ok()) << out.error().message();
    for (const auto& [name, data] : expected) EXPECT_TRUE(read_file(root_ / "dl" / name) == data) << name;
}

// Deflate64's own codes, which 7-Zip's encoder seldom or never emits: length
// code 285 with 16 extra bits (lengths up to 65538) and distance codes 30 and
// 31 (up to 65536 back).
TEST(Deflate64, LongLengthsAndFarDistances) {
    std::string lit = photo_like_bytes(65'536, 11);
    std::vector<Deflate64Copy> copies = {{65'538, 65'536}, {300, 49'153}, {259, 32'769}, {3, 65'536},
                                         {258, 1},         {40'000, 60'000}};
    std::string expected = lit;
    for (const auto& c : copies)
        for (std::uint32_t k = 0; k < c.length; ++k) expected += expected[expected.size() - c.distance];

    ZipWriter w;
    w.add({.name = "d64.bin", .data = expected, .method = 9, .compressed = deflate64_fixed(lit, copies)});
    w.finish();
    auto archive = zip::ZipArchive::open(std::make_unique<zip::MemorySource>(
        std::span(reinterpret_cast<const std::uint8_t*>(w.bytes().data()), w.bytes().size())));
    ASSERT_TRUE(archive.ok());
    EXPECT_TRUE(read_entry(*archive, 0) == expected);
}

TEST(Deflate64, DistanceBeyondTheOutputIsAnError) {
    ZipWriter w;
    std::string data = "abc";
    w.add({.name = "bad.bin", .data = data + data, .method = 9, .compressed = deflate64_fixed(data, {{3, 4}})});
    w.finish();
    auto archive = zip::ZipArchive::open(std::make_unique<zip::MemorySource>(
        std::span(reinterpret_cast<const std::uint8_t*>(w.bytes().data()), w.bytes().size())));
    ASSERT_TRUE(archive.ok());
    auto r = archive->open_entry(0);
    ASSERT_TRUE(r.ok());
    std::vector<std::uint8_t> buf(100);
    auto n = r->read(buf);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().text().find("distance too far back"), std::string::npos) << n.error().text();
}

// In plain-deflate mode our inflater must agree with zlib on every block
// type zlib's compressor makes (stored, fixed, dynamic) at every level.
TEST(Deflate64, PlainModeAgreesWithZlib) {
    std::string data = photo_like_bytes(200'000, 5);
    for (int i = 0; i < 3000; ++i) data += "linia " + std::to_string(i % 37) + "\n";
    for (int level : {0, 1, 6, 9}) {
        std::string packed = compress(8, data, level);
        zip::MemorySource src(std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()));
        zip::CompressedInput in(src, 0, packed.size());
        zip::Deflate64Decoder dec(/*deflate64=*/false);
        std::string out;
        std::vector<std::uint8_t> buf(4099);
        for (;;) {
            auto n = dec.read(in, buf);
            ASSERT_TRUE(n.ok()) << n.error().text();
            if (*n == 0) break;
            out.append(reinterpret_cast<char*>(buf.data()), *n);
        }
        EXPECT_TRUE(out == data) << "level " << level;
    }
}

}  // namespace
}  // namespace zv::ziptest
