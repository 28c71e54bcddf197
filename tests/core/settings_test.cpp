/*
 * Tests the settings store end to end: strict parsing of settings.json text, the pretty and
 * compact JSON output forms, patches merged into the current value, and the file writes that
 * publish the result. load_settings creates the data folder, reads the file when it can and falls
 * back to complete defaults when the text is unusable or unreadable. apply_settings_patch merges
 * the patch, corrects concurrency, runs an optional hook, writes the file through a replacement
 * file and only after a good write lets readers see the new value. Copies of a store share one
 * value, snapshots do not wait for a patch in progress, concurrent patches keep each other's keys,
 * and forked writers killed mid-write leave a readable file. The last group checks how the order
 * service language is chosen from the locale setting or the environment.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "config.h"
#include "platform/atomic_file.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

using zv::testing::ScratchDir;

// Reads the file in binary mode so the text compares byte for byte, line breaks included.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and writes raw bytes, so a case can put any text, invalid bytes included, into
// settings.json.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Starts from defaults and applies one change, so each expected value lists only the fields that
// differ from Settings{}.
Settings with(std::function<void(Settings&)> change) {
    Settings s;
    change(s);
    return s;
}

// ---- Reading settings.json ----------------------------------------------

struct ReadCase {
    // Used as the test's name suffix through the name generator, so it must be unique and use only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::optional<Settings> expected;  // nothing: the file is unusable (defaults)
};

class SettingsFileReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsFileReading, ReadsByTheStrictRules) {
    const auto& c = GetParam();
    // read_settings_text returns nullopt for any text the strict rules reject, and a full Settings
    // otherwise.
    EXPECT_EQ(read_settings_text(c.text), c.expected) << c.text;

    // Through load_settings an unusable file gives the defaults as a whole.
    ScratchDir dir;
    // The same text then goes through load_settings from disk, which must agree with the in-memory
    // parser.
    write_file(dir / "settings.json", c.text);
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    // value_or makes a rejected text load as complete defaults, never as a partial mix of file
    // values and defaults.
    EXPECT_EQ(settings_snapshot(*store), c.expected.value_or(Settings{}));
    EXPECT_EQ(read_file(dir / "settings.json"), c.text) << "loading never rewrites the file";
}

// The cases set out the reader's rules: an object, or an array whose items map to fields by
// position (eleven at most, so twelve fail); exact key case; concurrency only as a plain
// non-negative integer within 32 bits (4294967295 passes, 4294967296, -1, 3.0 and 1e1 fail); a
// repeated known key fails while unknown keys are skipped whatever they hold; only whitespace
// after the value; no comment or byte-order mark; null only for the folder and printer name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileReading,
    ::testing::Values(
        ReadCase{"empty_object", "{}", Settings{}},
        ReadCase{"array_of_two", "[null, true]", with([](Settings& s) { s.auto_download = true; })},
        ReadCase{"full_array",
                 R"(["/d", true, false, true, 2, "dark", "pl", ["7"], "P1", true, true])",
                 with([](Settings& s) {
                     // Array items follow the same field order as the file form written further
                     // down.
                     s.download_folder = "/d";
                     s.auto_download = true;
                     s.auto_extract = false;
                     s.delete_zip_after_extract = true;
                     s.concurrency = 2;
                     s.theme = "dark";
                     s.locale = "pl";
                     s.selected_licenses = {"7"};
                     s.printer_name = "P1";
                     s.printing_enabled = true;
                     s.auto_print = true;
                 })},
        ReadCase{"array_of_twelve", R"([null,false,true,false,3,"a","b",[],null,false,false,1])", std::nullopt},
        ReadCase{"concurrency_kept_uncorrected", R"({"concurrency": 9})", with([](Settings& s) { s.concurrency = 9; })},
        ReadCase{"concurrency_zero", R"({"concurrency": 0})", with([](Settings& s) { s.concurrency = 0; })},
        ReadCase{"concurrency_u32_max", R"({"concurrency": 4294967295})",
                 with([](Settings& s) { s.concurrency = 4294967295u; })},
        ReadCase{"concurrency_too_large", R"({"concurrency": 4294967296})", std::nullopt},
        ReadCase{"concurrency_negative", R"({"concurrency": -1})", std::nullopt},
        ReadCase{"concurrency_fraction", R"({"concurrency": 3.0})", std::nullopt},
        ReadCase{"concurrency_exponent", R"({"concurrency": 1e1})", std::nullopt},
        ReadCase{"concurrency_text", R"({"concurrency": "3"})", std::nullopt},
        ReadCase{"duplicate_key", R"({"autoDownload": true, "autoDownload": false})", std::nullopt},
        ReadCase{"duplicate_key_apart", R"({"theme": "a", "locale": "pl", "theme": "a"})", std::nullopt},
        ReadCase{"text_after_object", R"({"theme": "dark"} x)", std::nullopt},
        ReadCase{"second_value_after_object", R"({} {})", std::nullopt},
        ReadCase{"whitespace_after_object", "{\"theme\": \"dark\"}\r\n\t \n",
                 with([](Settings& s) { s.theme = "dark"; })},
        ReadCase{"unknown_key_skipped", R"({"theme": "dark", "zoom": {"deep": [1, {"x": null}]}})",
                 with([](Settings& s) { s.theme = "dark"; })},
        ReadCase{"unknown_key_twice_skipped", R"({"zoom": 1, "zoom": 2, "theme": "dark"})",
                 with([](Settings& s) { s.theme = "dark"; })},
        ReadCase{"keys_match_case", R"({"AutoDownload": 5, "autodownload": "x"})", Settings{}},
        ReadCase{"null_folder", R"({"downloadFolder": null, "printerName": null})", Settings{}},
        ReadCase{"null_theme", R"({"theme": null})", std::nullopt},
        ReadCase{"null_boolean", R"({"autoExtract": null})", std::nullopt},
        ReadCase{"null_licences", R"({"selectedLicenses": null})", std::nullopt},
        ReadCase{"boolean_as_number", R"({"autoPrint": 1})", std::nullopt},
        ReadCase{"licence_not_text", R"({"selectedLicenses": ["7", 9]})", std::nullopt},
        ReadCase{"folder_as_number", R"({"downloadFolder": 5})", std::nullopt},
        ReadCase{"top_level_string", R"("settings")", std::nullopt},
        ReadCase{"top_level_null", "null", std::nullopt},
        ReadCase{"empty_file", "", std::nullopt},
        ReadCase{"comment", "// note\n{}", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        ReadCase{"nested_absurdly_deep", R"({"theme": "dark", "zoom": )" + std::string(1000000, '[') +
                                             std::string(1000000, ']') + "}",
                 std::nullopt},
        ReadCase{"invalid_utf8", "{\"theme\": \"\xC3\x28\"}", std::nullopt},
        ReadCase{"escapes_and_unicode", R"({"theme": "a\"b\\c\u0142"})",
                 with([](Settings& s) { s.theme = "a\"b\\c\xC5\x82"; })}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Missing folders along the data path are created, but settings.json stays absent until a patch
// writes it; store->path records where that write goes.
TEST(SettingsStore, MissingFileGivesDefaultsAndIsNotCreated) {
    ScratchDir dir;
    auto data = dir / "deeper" / "zelvora.gui";
    auto store = load_settings(data);
    ASSERT_TRUE(store.ok());
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
    EXPECT_EQ(settings_snapshot(*store), Settings{});
    EXPECT_EQ(store->path, data / "settings.json");
}

TEST(SettingsStore, UnreadableFileGivesDefaults) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "settings.json");  // a folder cannot be read as text
    // A read failure is not a load error: the store still comes up, holding defaults.
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(settings_snapshot(*store), Settings{});
}

// A regular file standing where a folder must be created makes load_settings fail with an Io
// error.
TEST(SettingsStore, FolderThatCannotBeCreatedIsAnIoError) {
    ScratchDir dir;
    write_file(dir / "file", "x");
    auto store = load_settings(dir / "file" / "zelvora.gui");
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind(), AppError::Kind::Io);
    // The Io message starts with a fixed prefix; rfind at position 0 checks that prefix only.
    EXPECT_EQ(store.error().message().rfind("Błąd pliku: ", 0), 0u);
}

// ---- Writing ---------------------------------------------------------------

TEST(SettingsText, FileFormHasTwoSpaceIndentAndNoFinalLineBreak) {
    // Defaults in file form: fields in a fixed order, absent optionals as null, an empty list as
    // [], two-space indent and no line break after the closing brace.
    EXPECT_EQ(Settings{}.to_file_text(),
              "{\n"
              "  \"downloadFolder\": null,\n"
              "  \"autoDownload\": false,\n"
              "  \"autoExtract\": true,\n"
              "  \"deleteZipAfterExtract\": false,\n"
              "  \"concurrency\": 3,\n"
              "  \"theme\": \"system\",\n"
              "  \"locale\": \"system\",\n"
              "  \"selectedLicenses\": [],\n"
              "  \"printerName\": null,\n"
              "  \"printingEnabled\": false,\n"
              "  \"autoPrint\": false\n"
              "}");
    Settings s;
    // Backslashes and quotes in the folder and the tab in the printer name must come out as JSON
    // escapes, and each list item goes on its own line.
    s.download_folder = "C:\\Zdjęcia \"nowe\"";
    s.selected_licenses = {"7", "9"};
    s.printer_name = "HP\tLaser";
    EXPECT_EQ(s.to_file_text(),
              "{\n"
              "  \"downloadFolder\": \"C:\\\\Zdjęcia \\\"nowe\\\"\",\n"
              "  \"autoDownload\": false,\n"
              "  \"autoExtract\": true,\n"
              "  \"deleteZipAfterExtract\": false,\n"
              "  \"concurrency\": 3,\n"
              "  \"theme\": \"system\",\n"
              "  \"locale\": \"system\",\n"
              "  \"selectedLicenses\": [\n"
              "    \"7\",\n"
              "    \"9\"\n"
              "  ],\n"
              "  \"printerName\": \"HP\\tLaser\",\n"
              "  \"printingEnabled\": false,\n"
              "  \"autoPrint\": false\n"
              "}");
    // The pretty form reads back to an equal value.
    EXPECT_EQ(read_settings_text(s.to_file_text()), s);
}

TEST(SettingsText, CompactFormKeepsKeyOrderWithoutWhitespace) {
    // The compact form keeps the same key order with no whitespace at all.
    EXPECT_EQ(Settings{}.to_json_bytes(),
              R"({"downloadFolder":null,"autoDownload":false,"autoExtract":true,"deleteZipAfterExtract":false,)"
              R"("concurrency":3,"theme":"system","locale":"system","selectedLicenses":[],"printerName":null,)"
              R"("printingEnabled":false,"autoPrint":false})");
}

// ---- Patches -----------------------------------------------------------------

struct PatchCase {
    const char* name;
    const char* patch;
    std::optional<Settings> expected;  // nothing: rejected with "Nieprawidłowe ustawienia."
};

class SettingsPatch : public ::testing::TestWithParam<PatchCase> {};

// Each case starts from a written file, applies one patch and checks the returned value, the
// published snapshot and the file against the same expectation.
TEST_P(SettingsPatch, MergesChecksCorrectsWritesAndPublishes) {
    const auto& c = GetParam();
    ScratchDir dir;
    // start differs from defaults in folder and licences, so a patch that clears or replaces them
    // shows up.
    Settings start;
    start.download_folder = "/srv/zdjecia";
    start.selected_licenses = {"1", "2"};
    write_file(dir / "settings.json", start.to_file_text());
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(settings_snapshot(*store), start);

    auto r = apply_settings_patch(*store, Json::parse(c.patch));
    // On rejection neither the published value nor the file may change.
    if (!c.expected) {
        ASSERT_FALSE(r.ok());
        // The error serializes with code "other" and one fixed message, whichever field was wrong.
        EXPECT_EQ(r.error().to_json().dump(), R"({"code":"other","message":"Nieprawidłowe ustawienia."})");
        EXPECT_EQ(settings_snapshot(*store), start);
        EXPECT_EQ(read_file(dir / "settings.json"), start.to_file_text());
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, *c.expected);
    EXPECT_EQ(settings_snapshot(*store), *c.expected);
    EXPECT_EQ(read_file(dir / "settings.json"), c.expected->to_file_text());
    // A good write leaves no replacement temp file beside settings.json.
    EXPECT_FALSE(std::filesystem::exists(platform::replacement_temp_path(dir / "settings.json")));
}

// Builds the same baseline as start in the test above, then applies one change.
Settings start_with(std::function<void(Settings&)> change) {
    Settings s;
    s.download_folder = "/srv/zdjecia";
    s.selected_licenses = {"1", "2"};
    change(s);
    return s;
}

// Patches clamp concurrency into 1..5 (0 becomes 1, 12 becomes 5) instead of rejecting it, while a
// wrong type or null on a field that cannot be null rejects the whole patch. A null, array or text
// patch changes nothing, unlike the file reader, which maps arrays by position. Unknown or wrongly
// cased keys are skipped whatever their value, null clears the folder, and a licence list is
// replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPatch,
    ::testing::Values(
        PatchCase{"concurrency_zero_becomes_one", R"({"concurrency": 0})",
                  start_with([](Settings& s) { s.concurrency = 1; })},
        PatchCase{"concurrency_twelve_becomes_five", R"({"concurrency": 12})",
                  start_with([](Settings& s) { s.concurrency = 5; })},
        PatchCase{"concurrency_as_text", R"({"concurrency": "3"})", std::nullopt},
        PatchCase{"theme_null", R"({"theme": null})", std::nullopt},
        PatchCase{"negative_concurrency", R"({"concurrency": -2})", std::nullopt},
        PatchCase{"folder_null_clears_it", R"({"downloadFolder": null})",
                  start_with([](Settings& s) { s.download_folder.reset(); })},
        PatchCase{"licences_replaced_whole", R"({"selectedLicenses": ["9"]})",
                  start_with([](Settings& s) { s.selected_licenses = {"9"}; })},
        PatchCase{"licences_emptied", R"({"selectedLicenses": []})",
                  start_with([](Settings& s) { s.selected_licenses.clear(); })},
        PatchCase{"several_keys", R"({"autoDownload": true, "theme": "dark", "printerName": "HP"})",
                  start_with([](Settings& s) {
                      // Keys in one patch apply together; fields not named keep their start
                      // values.
                      s.auto_download = true;
                      s.theme = "dark";
                      s.printer_name = "HP";
                  })},
        PatchCase{"null_patch_keeps_values", "null", start_with([](Settings&) {})},
        PatchCase{"array_patch_keeps_values", R"([true, true])", start_with([](Settings&) {})},
        PatchCase{"text_patch_keeps_values", R"("x")", start_with([](Settings&) {})},
        PatchCase{"only_unknown_keys", R"({"zoom": 3, "AutoDownload": true})", start_with([](Settings&) {})},
        PatchCase{"bad_unknown_value_is_still_skipped", R"({"zoom": {"a": [null]}, "locale": "en"})",
                  start_with([](Settings& s) { s.locale = "en"; })}),
    [](const ::testing::TestParamInfo<PatchCase>& i) { return std::string(i.param.name); });

// The file reader keeps an out-of-range 9; any patch, even one that names no field, runs the
// correction, so 9 becomes 5.
TEST(SettingsStore, StoredOutOfRangeConcurrencyIsCorrectedByTheNextPatch) {
    ScratchDir dir;
    write_file(dir / "settings.json", R"({"concurrency": 9, "zoom": 2, "theme": "dark"})");
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(settings_snapshot(*store).concurrency, 9u);
    // Json(nullptr) is the null patch: it changes no field but still passes through correction and
    // the write.
    auto r = apply_settings_patch(*store, Json(nullptr));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->concurrency, 5u);
    EXPECT_EQ(r->theme, "dark");
    const std::string text = read_file(dir / "settings.json");
    EXPECT_EQ(text.find("zoom"), std::string::npos) << "unknown keys vanish at the next write";
    // The rewritten file drops the unknown key zoom and reads back to the returned value.
    EXPECT_EQ(read_settings_text(text), *r);
}

TEST(SettingsStore, FailedWriteKeepsTheOldValueInMemory) {
    ScratchDir dir;
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    // A non-empty folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(dir / "settings.json" / "inside");
    auto r = apply_settings_patch(*store, Json::parse(R"({"theme": "dark"})"));
    // The write fails, so the patch returns an Io error without publishing, and the temp file is
    // not left behind.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(settings_snapshot(*store), Settings{});
    EXPECT_FALSE(std::filesystem::exists(platform::replacement_temp_path(dir / "settings.json")));
}

// Copies of a store share one value, so a patch through one copy is seen through every other.
TEST(SettingsStore, CopiesOfTheStoreShareOneValue) {
    ScratchDir dir;
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    SettingsStore copy = *store;
    ASSERT_TRUE(apply_settings_patch(*store, Json::parse(R"({"autoPrint": true})")).ok());
    EXPECT_TRUE(settings_snapshot(copy).auto_print);
}

// The hook gets the old and merged values after merging, before the file is written and before
// readers see the change; its error is returned unchanged and then nothing is written or
// published.
TEST(SettingsStore, HookRunsBeforeWritingAndItsFailurePublishesNothing) {
    ScratchDir dir;
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());

    Settings seen_old, seen_new;
    bool file_existed_in_hook = true;
    auto r = apply_settings_patch(*store, Json::parse(R"({"autoDownload": true})"),
                                  [&](const Settings& o, const Settings& n) -> Status {
                                      seen_old = o;
                                      seen_new = n;
                                      // settings.json does not exist yet: the store started with
                                      // no file and the write comes after the hook.
                                      file_existed_in_hook = std::filesystem::exists(dir / "settings.json");
                                      // The hook runs on the patching thread, and a snapshot taken
                                      // there still shows the old value.
                                      EXPECT_FALSE(settings_snapshot(*store).auto_download);
                                      return {};
                                  });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(seen_old.auto_download);
    EXPECT_TRUE(seen_new.auto_download);
    EXPECT_FALSE(file_existed_in_hook);

    const std::string before = read_file(dir / "settings.json");
    auto failed = apply_settings_patch(*store, Json::parse(R"({"autoPrint": true})"),
                                       [](const Settings&, const Settings&) -> Status { return AppError::db(1, "boom"); });
    ASSERT_FALSE(failed.ok());
    // The hook's db error keeps its own fixed message prefix when returned.
    EXPECT_EQ(failed.error().message(), "Błąd bazy danych: boom");
    EXPECT_FALSE(settings_snapshot(*store).auto_print);
    EXPECT_EQ(read_file(dir / "settings.json"), before);
}

// The hook holds the patch mid-way; a snapshot requested then must come back within two seconds
// with the old theme, so snapshots are not held up by a patch in progress.
TEST(SettingsStore, ReadersDoNotWaitForAPatchInProgress) {
    ScratchDir dir;
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    std::promise<void> in_hook, release;
    auto released = release.get_future().share();
    auto patch = std::async(std::launch::async, [&] {
        return apply_settings_patch(*store, Json::parse(R"({"theme": "dark"})"),
                                    [&](const Settings&, const Settings&) -> Status {
                                        in_hook.set_value();
                                        // The ten-second cap keeps the patch thread from waiting
                                        // forever if the main thread stops before release.
                                        released.wait_for(std::chrono::seconds(10));
                                        return {};
                                    });
    });
    ASSERT_EQ(in_hook.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reader = std::async(std::launch::async, [&] { return settings_snapshot(*store); });
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "a reader waited for the patch";
    release.set_value();
    ASSERT_TRUE(patch.get().ok());
    // The reader saw the value from before the patch, and after release the new theme is
    // published.
    EXPECT_EQ(reader.get().theme, "system");
    EXPECT_EQ(settings_snapshot(*store).theme, "dark");
}

// Each of the eleven patches touches a different key; the threads start together and the final
// value must hold every change.
TEST(SettingsStore, ConcurrentPatchesNeverLoseOneAnother) {
    const std::vector<std::string> patches = {
        R"({"downloadFolder": "/x"})", R"({"autoDownload": true})",    R"({"autoExtract": false})",
        R"({"deleteZipAfterExtract": true})", R"({"concurrency": 4})", R"({"theme": "dark"})",
        R"({"locale": "pl"})",          R"({"selectedLicenses": ["5"]})", R"({"printerName": "HP"})",
        R"({"printingEnabled": true})", R"({"autoPrint": true})"};
    // The expected value is built by merging each patch into the JSON form in turn and reading it
    // back, one patch after another with nothing interleaved.
    Settings all;
    for (const auto& p : patches) {
        Json merged = all.to_json();
        const Json patch = Json::parse(p);
        for (const auto& [k, v] : patch.items()) merged[k] = v;
        all = *read_settings_json(merged);
    }

    // Ten fresh stores give different thread interleavings a chance.
    for (int round = 0; round < 10; ++round) {
        ScratchDir dir;
        auto store = load_settings(dir.path());
        ASSERT_TRUE(store.ok());
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (const auto& p : patches) {
            threads.emplace_back([&, p] {
                ++ready;
                while (ready.load() < static_cast<int>(patches.size())) std::this_thread::yield();
                EXPECT_TRUE(apply_settings_patch(*store, Json::parse(p)).ok());
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(settings_snapshot(*store), all);
        // The file must agree with the published value after the last write.
        EXPECT_EQ(read_settings_text(read_file(dir / "settings.json")), all);
    }
}

// ---- Crashes in the middle of a write -----------------------------------------

TEST(SettingsStore, WriteKilledBeforeTheRenameLeavesThePreviousFile) {
    ScratchDir dir;
    auto store = load_settings(dir.path());
    ASSERT_TRUE(store.ok());
    // A first patch sets known values so the later checks can tell the previous file from the new
    // text.
    ASSERT_TRUE(apply_settings_patch(*store, Json::parse(R"({"theme": "dark", "concurrency": 2})")).ok());
    const std::string previous = read_file(dir / "settings.json");

    Settings next = settings_snapshot(*store);
    next.theme = "light";
    // The child writes only the replacement file and exits; the parent then checks the state a
    // crash at that point would leave.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new text is complete and synced beside the file, then the
        // process dies before the rename: no destructor, no clean-up.
        auto written = platform::ReplacementFile::write(dir / "settings.json", next.to_file_text());
        // _exit skips destructors and exit handlers, so nothing tidies the temp file before the
        // process ends.
        _exit(written.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // ReplacementFile::write left the new text at replacement_temp_path without renaming it, so
    // settings.json still holds the previous text.
    EXPECT_TRUE(std::filesystem::exists(platform::replacement_temp_path(dir / "settings.json")));
    EXPECT_EQ(read_file(dir / "settings.json"), previous);
    // Loading ignores the leftover temp file and reads the previous settings.
    auto reloaded = load_settings(dir.path());
    ASSERT_TRUE(reloaded.ok());
    EXPECT_EQ(settings_snapshot(*reloaded).theme, "dark");
    EXPECT_EQ(settings_snapshot(*reloaded).concurrency, 2u);

    // The leftover does not stand in the way of the next write.
    ASSERT_TRUE(apply_settings_patch(*reloaded, Json::parse(R"({"theme": "light"})")).ok());
    EXPECT_EQ(read_settings_text(read_file(dir / "settings.json"))->theme, "light");
    // The next successful patch writes past the leftover and removes it.
    EXPECT_FALSE(std::filesystem::exists(platform::replacement_temp_path(dir / "settings.json")));
}

// A child patches in a tight loop, alternating the theme with a licence list; the parent kills it
// with SIGKILL after 5, 8, ... up to 47 ms (5 + 3 × 14), so kills land at different points of a
// write.
TEST(SettingsStore, ProcessKilledAtAnyMomentOfPatchingLeavesAReadableFile) {
    ScratchDir dir;
    {
        auto store = load_settings(dir.path());
        ASSERT_TRUE(store.ok());
        // Seeding the theme means the first kill always finds a valid file even if no child write
        // finished.
        ASSERT_TRUE(apply_settings_patch(*store, Json::parse(R"({"theme": "even"})")).ok());
    }
    for (int attempt = 0; attempt < 15; ++attempt) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = load_settings(dir.path());
            // Exit codes 2 and 3 tell a failed load from a failed patch; the loop itself never
            // ends, so the child should only stop by the signal.
            if (!store.ok()) _exit(2);
            for (int i = 0;; ++i) {
                Json patch = {{"theme", i % 2 ? "odd" : "even"}, {"selectedLicenses", Json::array({std::to_string(i)})}};
                if (!apply_settings_patch(*store, patch).ok()) _exit(3);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt * 3));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << WEXITSTATUS(status);

        // After each kill the file must still parse and hold one of the two themes; a half-written
        // file would fail read_settings_text.
        auto read = read_settings_text(read_file(dir / "settings.json"));
        ASSERT_TRUE(read.has_value()) << "settings.json was left unreadable";
        EXPECT_TRUE(read->theme == "odd" || read->theme == "even");
    }
}

// ---- The language for the order service ---------------------------------------

class ScopedLanguageEnv {
public:
    // Saves and clears the four locale variables, then sets only those the case gives, so results
    // do not depend on the environment the tests run in.
    explicit ScopedLanguageEnv(std::map<std::string, std::string> values) {
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* v = std::getenv(var)) saved_[var] = v;
            unsetenv(var);
        }
        for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
    }
    // Clears the four again and restores the saved values; variables unset beforehand stay unset.
    ~ScopedLanguageEnv() {
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
        for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    }

private:
    // Values of the variables that were set on entry, keyed by name.
    std::map<std::string, std::string> saved_;
};

struct LanguageCase {
    const char* name;
    std::string locale;
    std::map<std::string, std::string> env;
    std::string expected;
};

class ApiLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Only the locale field and the environment set by ScopedLanguageEnv feed resolve_api_language
// here.
TEST_P(ApiLanguage, Resolves) {
    const auto& c = GetParam();
    ScopedLanguageEnv env(c.env);
    Settings s;
    s.locale = c.locale;
    EXPECT_EQ(resolve_api_language(s), c.expected);
}

// Only the exact value "system" consults the environment: LANGUAGE first, using just its first
// colon-separated entry, then LC_ALL ahead of LANG; Polish in any case gives "pl", anything else
// or nothing gives "en". Any other locale passes through unchanged, even "System", a region code
// or non-ASCII letters, unless it holds a control character such as CR, LF, NUL, tab, DEL or a C1
// control, which gives "en".
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiLanguage,
    ::testing::Values(
        LanguageCase{"system_polish", "system", {{"LANG", "pl_PL.UTF-8"}}, "pl"},
        LanguageCase{"system_polish_any_case", "system", {{"LANGUAGE", "PL"}}, "pl"},
        LanguageCase{"system_language_list_first_entry", "system", {{"LANGUAGE", "pl:en"}, {"LANG", "en_US"}}, "pl"},
        LanguageCase{"system_first_entry_wins", "system", {{"LANGUAGE", "de:pl"}}, "en"},
        LanguageCase{"system_lc_all_over_lang", "system", {{"LC_ALL", "pl_PL"}, {"LANG", "en_GB"}}, "pl"},
        LanguageCase{"system_portuguese", "system", {{"LANG", "pt_BR.UTF-8"}}, "en"},
        LanguageCase{"system_none", "system", {}, "en"},
        LanguageCase{"system_c_locale", "system", {{"LANG", "C"}}, "en"},
        LanguageCase{"own_code_unchanged", "de", {{"LANG", "pl_PL"}}, "de"},
        LanguageCase{"own_region_code_unchanged", "pt-BR", {}, "pt-BR"},
        LanguageCase{"empty_unchanged", "", {}, ""},
        LanguageCase{"System_is_a_code_of_its_own", "System", {{"LANG", "pl_PL"}}, "System"},
        LanguageCase{"header_injection", "pl\r\nX-Injected: 1", {}, "en"},
        LanguageCase{"line_feed", "pl\n", {}, "en"},
        LanguageCase{"nul", std::string("pl\0x", 4), {}, "en"},
        LanguageCase{"tab", "p\tl", {}, "en"},
        LanguageCase{"delete", "pl\x7f", {}, "en"},
        LanguageCase{"c1_control", "pl\xC2\x85", {}, "en"},
        LanguageCase{"non_ascii_letters_pass", "pl-\xC5\x81", {}, "pl-\xC5\x81"}),
    [](const ::testing::TestParamInfo<LanguageCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zv
