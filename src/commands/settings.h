// The core's own commands: "get_app_version", "get_settings",
// "update_settings" and "check_folder".
#pragma once

#include <optional>
#include <string>

#include "db/database.h"
#include "json.h"
#include "result.h"

namespace zv {

// The answer of "check_folder".
struct FolderCheckResult {
    bool available = false;
    std::optional<std::string> path;    // null when no folder is set
    std::optional<std::string> reason;  // "not_set" / "unavailable"; left out when available

    Json to_json() const;
};

// Clear the eligibility flags of every stored order, as jobs of the blocking pool.
Job<void> reset_auto_eligible_db(Database db);
Job<void> reset_print_eligible_db(Database db);

void register_settings_commands();

}  // namespace zv
