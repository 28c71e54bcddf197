// The user's settings: one Settings value kept in memory and in settings.json
// in the application-data folder. Readers take a copy; the only writer is
// apply_settings_patch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

namespace zv {

struct Settings {
    std::optional<std::string> download_folder;
    bool auto_download = false;
    bool auto_extract = true;
    bool delete_zip_after_extract = false;
    std::uint32_t concurrency = 3;
    std::string theme = "system";
    std::string locale = "system";
    std::vector<std::string> selected_licenses;
    std::optional<std::string> printer_name;
    bool printing_enabled = false;
    bool auto_print = false;

    bool operator==(const Settings&) const = default;

    // The object with the 11 keys in their order, absent texts as null.
    Json to_json() const;
    // Compact text of to_json (the answer of get_settings/update_settings).
    std::string to_json_bytes() const;
    // The settings.json text: two-space indent, no trailing line break.
    std::string to_file_text() const;
};

struct SettingsCell;  // the shared, lock-protected current value

// A small value: every copy shares the one cell, so a copy handed to a
// service sees every later change.
struct SettingsStore {
    std::filesystem::path path;  // .../settings.json
    std::shared_ptr<SettingsCell> current;
};

// Reads a Settings value by the strict reading rules (object or array form).
// Nothing when any rule is broken.
std::optional<Settings> read_settings_json(const Json& value);
// The same for the text of settings.json: strict JSON (only whitespace after
// the value), a settings key standing twice is invalid too.
std::optional<Settings> read_settings_text(std::string_view text);

Result<SettingsStore> load_settings(const std::filesystem::path& app_data_dir);
Settings settings_snapshot(const SettingsStore& store);
// Merges `patch` into the current settings, checks and corrects the result,
// writes settings.json atomically and then publishes the new value. Patches
// run one at a time (readers never wait for them); call it outside any
// database job, since a patch may itself wait for database work.
Result<Settings> apply_settings_patch(const SettingsStore& store, const Json& patch);

// Runs inside a patch once the new settings are checked, before anything is
// written or published. An error ends the patch with that error: the file and
// the value in memory stay as they were. Used for work that must be done
// before any reader can see the new settings.
using BeforeSettingsPublish = std::function<Status(const Settings& old_settings, const Settings& new_settings)>;
Result<Settings> apply_settings_patch(const SettingsStore& store, const Json& patch,
                                      const BeforeSettingsPublish& before_publish);
std::string resolve_api_language(const Settings& settings);

// UTC time 28 days back as time text: the age limit of orders.
std::string order_cutoff_utc_str();

}  // namespace zv
