#include "config.h"

#include <array>
#include <cctype>
#include <fstream>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "json_nesting.h"
#include "platform/atomic_file.h"
#include "platform/locale.h"
#include "time_text.h"

namespace zv {

// The current settings of the process. `rw` is held only to copy or replace
// the value, never across file work, so readers on the main thread never wait
// for the disk. `patch` lets one patch run at a time from its copy to its
// publish, so two concurrent patches never lose one another's change.
struct SettingsCell {
    std::shared_mutex rw;
    Settings value;
    std::mutex patch;
};

namespace {

constexpr std::array<std::string_view, 11> kKeys = {
    "downloadFolder", "autoDownload", "autoExtract", "deleteZipAfterExtract", "concurrency",  "theme",
    "locale",         "selectedLicenses", "printerName", "printingEnabled",   "autoPrint"};

constexpr std::string_view kInvalidSettings = "Nieprawidłowe ustawienia.";

int key_index(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i] == key) return static_cast<int>(i);
    return -1;
}

bool read_optional_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool read_u32(const Json& v, std::uint32_t& out) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<std::uint32_t>::max()) return false;
        out = static_cast<std::uint32_t>(u);
        return true;
    }
    if (v.is_number_integer()) {  // a signed integer: only 0 and up fit
        auto i = v.get<std::int64_t>();
        if (i < 0 || i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return false;
        out = static_cast<std::uint32_t>(i);
        return true;
    }
    return false;  // fractions, exponents and everything else
}

bool read_texts(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    std::vector<std::string> list;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return true;
}

bool read_field(Settings& s, int index, const Json& v) {
    switch (index) {
        case 0: return read_optional_text(v, s.download_folder);
        case 1: return read_bool(v, s.auto_download);
        case 2: return read_bool(v, s.auto_extract);
        case 3: return read_bool(v, s.delete_zip_after_extract);
        case 4: return read_u32(v, s.concurrency);
        case 5: return read_text(v, s.theme);
        case 6: return read_text(v, s.locale);
        case 7: return read_texts(v, s.selected_licenses);
        case 8: return read_optional_text(v, s.printer_name);
        case 9: return read_bool(v, s.printing_enabled);
        case 10: return read_bool(v, s.auto_print);
    }
    return false;
}

std::string dump(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// C0 controls, DEL and the C1 controls (UTF-8 0xC2 0x80..0x9F).
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

Settings copy_current(SettingsCell& cell) {
    std::shared_lock lk(cell.rw);
    return cell.value;
}

}  // namespace

Json Settings::to_json() const {
    Json j = Json::object();
    j["downloadFolder"] = opt_json(download_folder);
    j["autoDownload"] = auto_download;
    j["autoExtract"] = auto_extract;
    j["deleteZipAfterExtract"] = delete_zip_after_extract;
    j["concurrency"] = concurrency;
    j["theme"] = theme;
    j["locale"] = locale;
    j["selectedLicenses"] = selected_licenses;
    j["printerName"] = opt_json(printer_name);
    j["printingEnabled"] = printing_enabled;
    j["autoPrint"] = auto_print;
    return j;
}

std::string Settings::to_json_bytes() const { return dump(to_json(), -1); }

// Two-space indent, one member a line, "[]" for an empty list, no line break
// after the closing brace.
std::string Settings::to_file_text() const { return dump(to_json(), 2); }

std::optional<Settings> read_settings_json(const Json& value) {
    Settings s;
    if (value.is_object()) {
        for (const auto& [key, v] : value.items()) {
            int index = key_index(key);
            if (index < 0) continue;  // an unknown key is skipped with its value
            if (!read_field(s, index, v)) return std::nullopt;
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > kKeys.size()) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!read_field(s, static_cast<int>(i), value[i])) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

std::optional<Settings> read_settings_text(std::string_view text) {
    // A byte-order mark is not JSON; such a file is as unusable as any other.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // A file nested absurdly deep is as unusable as one that is no JSON.
    if (!json_nesting_within(text)) return std::nullopt;

    // The parsed object keeps one member per key, so a settings key that
    // stands twice must be caught while parsing. Keys of unknown members are
    // skipped with their values, duplicates included.
    std::vector<std::unordered_set<std::string>> seen;
    bool duplicate = false;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && depth == 1 && seen.size() == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key_index(key) >= 0 && !seen.back().insert(key).second) duplicate = true;
        }
        return true;
    };
    // Strict: only whitespace may follow the value, no comments.
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return read_settings_json(value);
}

Result<SettingsStore> load_settings(const std::filesystem::path& app_data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir, ec);
    if (ec) return AppError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");

    SettingsStore store;
    store.path = app_data_dir / "settings.json";
    store.current = std::make_shared<SettingsCell>();

    // A missing, unreadable or invalid file gives the defaults, as a whole and
    // silently; nothing is corrected and nothing is written here.
    std::ifstream in(store.path, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (in.good() || in.eof()) {
            if (auto s = read_settings_text(text.str())) store.current->value = std::move(*s);
        }
    }
    return store;
}

Settings settings_snapshot(const SettingsStore& store) { return copy_current(*store.current); }

Result<Settings> apply_settings_patch(const SettingsStore& store, const Json& patch) {
    return apply_settings_patch(store, patch, {});
}

Result<Settings> apply_settings_patch(const SettingsStore& store, const Json& patch,
                                      const BeforeSettingsPublish& before_publish) {
    SettingsCell& cell = *store.current;
    std::lock_guard one_patch_at_a_time(cell.patch);

    const Settings old_settings = copy_current(cell);
    Json merged = old_settings.to_json();
    // Shallow merge: a named key takes the patch's value as it is (an array
    // replaces the whole list); a patch that is no object changes nothing.
    if (patch.is_object())
        for (const auto& [key, v] : patch.items()) merged[key] = v;

    auto next = read_settings_json(merged);
    if (!next) return AppError::other(std::string(kInvalidSettings));
    if (next->concurrency < 1) next->concurrency = 1;
    if (next->concurrency > 5) next->concurrency = 5;

    if (before_publish) ZV_TRY(before_publish(old_settings, *next));

    // Temporary file, sync, rename over: a crash leaves the old file or the
    // new one, whole. On failure memory keeps the old value too.
    ZV_TRY(platform::replace_file_atomically(store.path, next->to_file_text()));

    {
        std::unique_lock lk(cell.rw);
        cell.value = *next;
    }
    return *next;
}

std::string resolve_api_language(const Settings& settings) {
    if (settings.locale == "system") {
        auto lang = platform::preferred_language();
        if (!lang) return "en";
        std::string lower = *lang;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.size() >= 2 && lower.compare(0, 2, "pl") == 0 ? "pl" : "en";
    }
    // The value becomes the "Accept-Language" header: a text with control
    // characters (CR/LF could start a header of its own) resolves as an
    // unknown system language does, to "en".
    if (holds_control_character(settings.locale)) return "en";
    return settings.locale;
}

std::string order_cutoff_utc_str() { return utc_time_text_seconds_ago(2419200); }

}  // namespace zv
