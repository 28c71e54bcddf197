// The schema's versioned migrations, kept in "PRAGMA user_version".
#pragma once

#include "result.h"

struct sqlite3;

namespace zv {

inline constexpr int kSchemaVersion = 3;

// Brings the schema of an open connection to kSchemaVersion. Each step runs in
// one transaction with its version bump; a failing step is rolled back, so
// user_version keeps the last completed step. A newer version is left alone.
Status run_migrations(sqlite3* conn);

// The connection's user_version.
Result<int> read_user_version(sqlite3* conn);

}  // namespace zv
