// The one SQLite connection of the process behind one mutex. After start-up
// every piece of database work is one job on the blocking pool that holds the
// mutex from its first statement to its last, so jobs never interleave.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "result.h"
#include "runtime/blocking.h"

struct sqlite3;

namespace zv {

struct DatabaseInner {
    std::mutex m;
    sqlite3* conn = nullptr;
    bool poisoned = false;  // set when a job failed (threw) while holding the lock
    ~DatabaseInner();
};

class Database {
public:
    Database() = default;
    explicit Database(std::shared_ptr<DatabaseInner> inner) : inner_(std::move(inner)) {}

    // Runs `job(sqlite3*)` -> Result<T> under the lock, here and now. Used by
    // start-up before any service runs, and by the blocking jobs below.
    template <class F, class R = std::invoke_result_t<F&, sqlite3*>>
    R with_lock(F job) const {
        std::lock_guard lk(inner_->m);
        if (inner_->poisoned) return AppError::poisoned_lock();
        try {
            return job(inner_->conn);
        } catch (...) {
            inner_->poisoned = true;
            throw;
        }
    }

    // Runs `job(sqlite3*)` -> Result<T> as one job of the blocking pool.
    template <class F, class R = std::invoke_result_t<F&, sqlite3*>,
              class T = typename detail::result_value<R>::type>
    Job<T> run_blocking(F job) const {
        Database self = *this;
        return spawn_blocking([self, job = std::move(job)]() mutable -> R { return self.with_lock(job); });
    }

    bool valid() const { return inner_ != nullptr; }

private:
    std::shared_ptr<DatabaseInner> inner_;
};

// Opens or creates the database, sets WAL and foreign keys and migrates it to
// the current schema version.
Result<Database> open_database(const std::filesystem::path& path);

std::string now_utc_str();

}  // namespace zv
