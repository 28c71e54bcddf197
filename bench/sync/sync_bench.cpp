// Two timings of the order store, each against a reference tool in the same
// run, printed as ratios:
//   1. A first sync of 20,000 orders from the stand-in service (loopback
//      HTTP) into a fresh database, against curl fetching the same 400 pages
//      plus the sqlite3 shell running the same writes page by page.
//   2. One filtered page of the order list on a 100,000-order database,
//      against the sqlite3 shell running the same count, page and per-order
//      file queries.
//
// Usage: zv_sync_bench [work-folder] [sync-orders] [list-orders]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api/client.h"
#include "config.h"
#include "db/database.h"
#include "db/order_list.h"
#include "db/orders_repo.h"
#include "db/sqlite.h"
#include "fake_service/fake_service.h"
#include "log.h"
#include "platform/keyring.h"
#include "sync/order_sync.h"
#include "time_text.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zv;
using Clock = std::chrono::steady_clock;

namespace {

// Receives the sync's events and drops them.
class QuietApp : public AppHandle {
public:
    // Every folder the sync asks for lies in the given folder: app data is the folder itself and
    // logs go under its "logs". emit answers success and does nothing, so events cost the timing
    // only the call.
    explicit QuietApp(fs::path dir) : dir_(std::move(dir)) {}
    Status emit(const std::string&, const Json&) override { return {}; }
    Result<fs::path> app_data_dir() const override { return dir_; }
    Result<fs::path> app_log_dir() const override { return dir_ / "logs"; }

private:
    fs::path dir_;
};

// Steady-clock seconds, so a wall-clock adjustment during a run cannot skew a timing.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a program to its end with stdin/stdout redirected; its wall time.
double run_tool(const std::vector<std::string>& args, const fs::path& in, const fs::path& out) {
    // The file actions take effect in the child only. stdin comes from `in` when it is not empty
    // (curl gets none), stdout goes to `out`, truncated or created, and stderr stays the bench's
    // own.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH, as a shell would. A tool that cannot be started ends the whole
    // bench with exit code 2.
    if (posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(2);
    }
    int status = 0;
    // The figure covers the tool's start-up, its opening of files and its whole run, since the
    // clock is read only after the child has exited.
    waitpid(pid, &status, 0);
    const double wall = seconds_since(t0);
    posix_spawn_file_actions_destroy(&fa);
    // A tool killed by a signal or exiting non-zero ends the bench instead of giving a time for
    // unfinished work.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed\n";
        std::exit(2);
    }
    return wall;
}

// Renders a value as an SQL string literal. An absent value becomes NULL, and each single quote is
// doubled, so O'Brien becomes 'O''Brien'.
std::string sql_text(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}
std::string sql_text(const std::string& v) { return sql_text(std::optional<std::string>(v)); }
// Integers need no quoting: an absent total_photos becomes NULL and 12 stays 12.
std::string sql_int(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "NULL"; }

// The writes of one full listing as the sqlite3 shell would run them: one
// transaction per page, each order read, then written, then its file rows.
void write_reference_script(const std::vector<ApiOrder>& orders, std::size_t page, const fs::path& path) {
    std::ofstream out(path);
    // One timestamp text serves every last_seen_at and updated_at in the script.
    const std::string now = now_utc_str();
    // One transaction per page: 20,000 orders at 50 a page give 400 BEGIN/COMMIT pairs.
    for (std::size_t start = 0; start < orders.size(); start += page) {
        out << "BEGIN DEFERRED;\n";
        // min keeps the last page short: with 120 orders and pages of 50, the pages cover 0–49,
        // 50–99 and 100–119.
        for (std::size_t i = start; i < std::min(orders.size(), start + page); ++i) {
            const ApiOrder& o = orders[i];
            // The carts column text is made once and serves both the orders row and the list of
            // file rows below.
            const std::string carts = carts_column_text(o.carts);
            // The read before each upsert is the lookup of the stored row; its answer goes to
            // stdout, which run_tool sends to /dev/null.
            out << "SELECT status, deleted_at, downloaded_at FROM orders WHERE id = " << sql_text(o.id) << ";\n";
            // On conflict every listed column is replaced except auto_eligible and print_eligible,
            // which keep their stored values. A new row starts both at 0.
            out << "INSERT INTO orders (id, name, created_at, deleted_at, size, total_photos, status, downloaded_at, "
                   "license_id, license_name, carts, raw_json, last_seen_at, auto_eligible, print_eligible) VALUES ("
                << sql_text(o.id) << "," << sql_text(o.name) << "," << sql_text(o.created_at) << ","
                << sql_text(o.deleted_at) << "," << o.size << "," << sql_int(o.total_photos) << ","
                << sql_text(o.status) << "," << sql_text(o.downloaded_at) << "," << sql_text(o.license_id) << ","
                << sql_text(o.license_name) << "," << sql_text(carts) << "," << sql_text(raw_json_column_text(o))
                << "," << sql_text(now) << ",0,0) ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
                << "created_at=excluded.created_at, deleted_at=excluded.deleted_at, size=excluded.size, "
                   "total_photos=excluded.total_photos, status=excluded.status, downloaded_at=excluded.downloaded_at, "
                   "license_id=excluded.license_id, license_name=excluded.license_name, carts=excluded.carts, "
                   "raw_json=excluded.raw_json, last_seen_at=excluded.last_seen_at;\n";
            // One file row per cart, read back from the same column text. INSERT OR IGNORE skips,
            // instead of failing on, any row the table's constraints refuse.
            for (auto cart : read_carts_text(carts))
                out << "INSERT OR IGNORE INTO order_files(order_id, cart, status, updated_at) VALUES("
                    << sql_text(o.id) << "," << cart << ",'pending'," << sql_text(now) << ");\n";
        }
        out << "COMMIT;\n";
    }
}

// The database file and its -wal and -shm companions are all removed, so the open starts from
// nothing but what open_database creates. A failed open ends the bench with exit code 2.
Database fresh_database(const fs::path& path) {
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    auto db = open_database(path);
    if (!db.ok()) {
        std::cerr << "database: " << db.error().message() << "\n";
        std::exit(2);
    }
    return db.value();
}

// Times one sync_once into an empty database against the service's generated orders. It then
// rebuilds the same page requests for curl and the same writes for sqlite3 from what the service
// recorded and holds.
void bench_sync(const fs::path& work, int count) {
    fake::FakeService::Options options;
    options.sample_orders = count;
    fake::FakeService service(options);
    service.start();

    ApiClientOptions client_options;
    client_options.base_url = service.api_base();
    client_options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    auto api = ApiClient::create(client_options);
    // Tokens are for user 1, whose licences also select the orders written into the sqlite3 script
    // below.
    auto [jwt, refresh] = service.issue_tokens(1);
    api->save_session(jwt, refresh);

    auto app = std::make_shared<QuietApp>(work);
    auto settings = load_settings(work);
    Database db = fresh_database(work / "sync.db");
    SyncDeps deps{app, api, db, settings.value(), SyncOptions{}};

    // The timing covers the whole sync_once call, fetching and storing together, which is why the
    // reference adds curl and sqlite3.
    auto t0 = Clock::now();
    Status st = sync_once(deps);
    const double ours = seconds_since(t0);
    if (!st.ok()) {
        std::cerr << "sync: " << st.error().message() << "\n";
        std::exit(2);
    }
    // The page URLs come from the requests the service recorded during the sync, so curl asks for
    // exactly the paths the sync asked for.
    std::vector<std::string> urls;
    for (const auto& r : service.requests())
        if (r.path.rfind("orders/list/", 0) == 0) urls.push_back(service.api_base() + "/" + r.path);

    // Reference 1: the same pages with curl, one connection kept alive.
    const fs::path curl_cfg = work / "pages.curl";
    {
        std::ofstream cfg(curl_cfg);
        // The header carries the JWT the client holds after the sync. Each url line is followed by
        // its own output line into /dev/null.
        cfg << "silent\nheader = \"Authorization: Bearer " << *api->current_jwt() << "\"\n";
        for (const auto& u : urls) cfg << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
    }
    const double curl = run_tool({"curl", "-K", curl_cfg.string()}, {}, "/dev/null");

    // Reference 2: the same writes in the sqlite3 shell, on the same schema.
    std::vector<ApiOrder> listed;
    {
        // The order list is copied under the service's own mutex, so no server thread changes it
        // meanwhile.
        std::lock_guard lk(service.state().m);
        std::vector<const fake::Order*> mine;
        // Only orders under a licence user 1 holds are kept.
        for (const auto& o : service.state().orders)
            if (service.state().user_has_license(1, o.license_id)) mine.push_back(&o);
        // Oldest first, and at equal creation times by id compared as text: ids "10" and "9"
        // created in the same second come as "10" then "9".
        std::stable_sort(mine.begin(), mine.end(), [](auto* a, auto* b) {
            return a->created_unix != b->created_unix ? a->created_unix < b->created_unix : a->id < b->id;
        });
        // Each order passes through its JSON form and the client's decoder, so the script writes
        // the field values the sync received.
        for (auto* o : mine) listed.push_back(decode_api_order(o->to_json()).value());
    }
    const fs::path script = work / "sync.sql";
    write_reference_script(listed, 50, script);
    // Opening the reference database only lays down the schema. The handle is discarded before
    // sqlite3 writes into the file.
    fresh_database(work / "reference.db");
    const double sqlite = run_tool({"sqlite3", (work / "reference.db").string()}, script, "/dev/null");

    // A ratio below 1 means the sync took less time than curl and sqlite3 together.
    std::printf("sync of %d orders (%zu pages): %.3f s; curl pages %.3f s + sqlite3 writes %.3f s = %.3f s; "
                "ratio %.2f\n",
                count, urls.size(), ours, curl, sqlite, curl + sqlite, ours / (curl + sqlite));
    service.stop();
}

// Fills the database with count generated orders in batches, then times twenty queries of one
// filtered page and compares them with the sqlite3 shell on similar SQL.
void bench_list(const fs::path& work, int count) {
    Database db = fresh_database(work / "list.db");
    static const char* kStatuses[] = {"new", "in_progress", "done", "sent"};
    static const char* kNames[] = {"Odbitki 10x15", "Fotoksiążka", "Kalendarz", "Plakat 50x70", "Album ślubny"};
    const std::int64_t now = unix_seconds_now();
    std::vector<ApiOrder> batch;
    for (int i = 0; i < count; ++i) {
        ApiOrder o;
        o.id = std::to_string(500000 + i);
        o.name = std::string(kNames[i % 5]) + " #" + o.id;
        // Creation times spread evenly over the last 25 days. Order i lies at now − 25 days +
        // i·2,160,000/count seconds, a step of 21.6 s for 100,000 orders; integer division rounds
        // each offset down.
        o.created_at = fake::time_text(now - 25 * 86400 + static_cast<std::int64_t>(i) * 25 * 86400 / count);
        o.size = 1000 + i;
        // Each field follows its own cycle. Status repeats every 4 orders, downloaded_at is set on
        // every third, licences 101 to 103 rotate, and every sixth order has carts 1 and 2.
        o.total_photos = i % 50;
        o.status = kStatuses[i % 4];
        if (i % 3 == 0) o.downloaded_at = o.created_at;
        o.license_id = std::to_string(101 + i % 3);
        o.license_name = "Licencja " + *o.license_id;
        if (i % 6 == 5) o.carts = {1, 2};
        batch.push_back(std::move(o));
        // A batch is written at 1000 orders and once more after the last order: 100,000 orders
        // take 100 locked upserts, 100,500 would take 101.
        if (batch.size() == 1000 || i + 1 == count) {
            auto r = db.with_lock([&](sqlite3* c) { return upsert_orders(c, batch, false); });
            if (!r.ok()) {
                std::cerr << "fill: " << r.error().message() << "\n";
                std::exit(2);
            }
            batch.clear();
        }
    }

    ListParams params;
    params.page = 3;
    params.page_size = 50;
    params.status = "new";
    params.search = "ksi";
    params.only_not_downloaded = true;
    params.licenses = {"101", "102"};
    // Twenty rounds are averaged. ids keeps the last round's page for the per-order file queries
    // in the script.
    constexpr int kRounds = 20;
    std::vector<std::string> ids;
    auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
        auto page = db.with_lock([&](sqlite3* c) { return query_orders_page(c, params); });
        if (!page.ok()) {
            std::cerr << "list: " << page.error().message() << "\n";
            std::exit(2);
        }
        ids.clear();
        for (const auto& o : page->orders) ids.push_back(o.id);
    }
    const double ours = seconds_since(t0) / kRounds;

    // By the fill pattern, an order i matches only when i%5 == 1 (the one name containing "ksi"),
    // i%4 == 0 (status new) and i%3 == 1 (licence 102, not downloaded). That is i ≡ 16 (mod 60),
    // 1,667 of 100,000 orders.
    const std::string where =
        "WHERE deleted_at IS NULL AND status = 'new' AND license_id IN ('101','102') AND name LIKE '%ksi%' "
        "AND downloaded_at IS NULL";
    const fs::path script = work / "list.sql";
    {
        std::ofstream out(script);
        for (int r = 0; r < kRounds; ++r) {
            out << "SELECT COUNT(*) FROM orders " << where << ";\n";
            // Newest first, id breaking ties. LIMIT 50 OFFSET 100 is the third page of 50.
            out << "SELECT o.id, o.name, o.created_at, o.status, o.size, o.total_photos, o.downloaded_at, "
                   "o.license_id, o.license_name, o.carts, m.card_printed_at FROM orders o LEFT JOIN local_meta m "
                   "ON m.order_id = o.id "
                << where << " ORDER BY o.created_at DESC, o.id DESC LIMIT 50 OFFSET 100;\n";
            // One order_files query per id on the program's page, the same ids each round.
            for (const auto& id : ids)
                out << "SELECT order_id, cart, status, zip_path, extracted_path, bytes_total, bytes_done, attempts, "
                       "next_retry_at, acked, error FROM order_files WHERE order_id = '"
                    << id << "' ORDER BY cart;\n";
        }
    }
    // The shell's time includes its start-up and opening the database, spread over the rounds.
    const double sqlite = run_tool({"sqlite3", (work / "list.db").string()}, script, "/dev/null") / kRounds;
    // Above 1 the program's page took longer than the shell's.
    std::printf("order list page (%zu orders listed of %d stored): %.2f ms; sqlite3 same SQL %.2f ms; ratio %.2f\n",
                ids.size(), count, ours * 1000, sqlite * 1000, ours / sqlite);
}

}  // namespace

// Counts are read with atoi, so text that is not a number gives 0. Both benches leave their
// databases and scripts in the work folder.
int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zv-sync-bench";
    const int sync_orders = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int list_orders = argc > 3 ? std::atoi(argv[3]) : 100000;
    fs::create_directories(work);
    bench_sync(work, sync_orders);
    bench_list(work, list_orders);
    return 0;
}
