// The application as the page sees it, for end-to-end tests of the download
// queue: the real settings file, database, order service client (against the
// stand-in service on loopback), download queue and command table, joined
// by the real start-up, with a recording application handle. A test
// calls commands by name, watches the events and reads the disk.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/token.h"
#include "api/types.h"
#include "app_ctx.h"
#include "command_table.h"
#include "commands/downloads.h"
#include "config.h"
#include "db/database.h"
#include "db/files_repo.h"
#include "db/orders_repo.h"
#include "download/queue.h"
#include "host/headless_host.h"
#include "lib.h"
#include "platform/keyring.h"
#include "platform/process.h"

namespace zv::test {

namespace fs = std::filesystem;

inline fs::path scratch_dir(const std::string& tag) {
    static std::mt19937_64 rng{std::random_device{}()};
    auto dir = fs::temp_directory_path() /
               ("zv-dl-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

struct ZipEntry {
    std::string name;  // relative path inside the archive
    std::string bytes;
};

// A real archive made by the `zip` tool from real files.
inline std::string make_zip(const std::vector<ZipEntry>& entries, const std::string& options = "-q") {
    const fs::path dir = scratch_dir("zipsrc");
    for (const auto& e : entries) {
        write_file(dir / "src" / e.name, e.bytes);
    }
    // Top-level names, so the archive holds the relative paths as given.
    std::vector<std::string> tops;
    for (const auto& e : entries) {
        auto top = fs::path(e.name).begin()->string();
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    std::string cmd = "cd '" + (dir / "src").string() + "' && zip " + options + " -r ../out.zip";
    for (const auto& t : tops) cmd += " '" + t + "'";
    cmd += " >/dev/null";
    auto r = platform::run_process("/bin/sh", {"-c", cmd}, std::chrono::seconds(60));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    std::string bytes = read_file(dir / "out.zip");
    fs::remove_all(dir);
    return bytes;
}

struct HarnessOptions {
    fs::path data_dir;
    std::string api_base;
    std::optional<TokenPair> session;
    Settings settings;
    std::chrono::seconds stall_time{3};
};

class Harness {
public:
    explicit Harness(HarnessOptions o) : opts_(std::move(o)) {}
    ~Harness() { stop(); }

    // The real start-up (setup_app, through the headless host), with the
    // client pointed at the stand-in service and a keyring in memory that
    // holds the session.
    void start() {
        fs::create_directories(opts_.data_dir);
        write_file(opts_.data_dir / "settings.json", opts_.settings.to_file_text());
        creds_ = std::make_shared<platform::MemoryCredentialStore>();
        if (opts_.session) creds_->put(token_pair_to_stored(*opts_.session));
        SetupOptions setup;
        setup.api.base_url = opts_.api_base;
        setup.api.credentials = creds_;
        setup.api.request_timeout = std::chrono::seconds(10);
        setup.api.transfer_stall_time = opts_.stall_time;
        host_ = std::make_unique<HeadlessHost>(opts_.data_dir, setup);
        auto started = host_->start();
        ASSERT_TRUE(started.ok()) << started.error().message();
        app_ = host_->app_ptr();
        ctx_ = host_->ctx();
    }

    void stop() {
        if (host_) host_->stop();
    }

    CallResult call(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto promise = std::make_shared<std::promise<CallResult>>();
        auto fut = promise->get_future();
        Responder r{[promise](Json v) { promise->set_value({true, std::move(v)}); },
                    [promise](Json v) { promise->set_value({false, std::move(v)}); }};
        if (!dispatch_command(app_, name, std::move(args), std::move(r))) return {false, Json("not found")};
        if (fut.wait_for(timeout) != std::future_status::ready) return {false, Json("no answer in time")};
        return fut.get();
    }

    // Stores orders as the sync would have (not eligible for automatic download).
    void store_orders(const std::vector<Json>& orders, bool eligible = false) {
        std::vector<ApiOrder> decoded;
        for (const auto& j : orders) {
            auto d = decode_api_order(j);
            ASSERT_TRUE(d.ok()) << d.error();
            decoded.push_back(d.value());
        }
        auto r = ctx_->db.with_lock([&](sqlite3* c) { return upsert_orders(c, decoded, eligible); });
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    std::vector<OrderFile> files(const std::string& order_id) {
        auto r = ctx_->db.with_lock([&](sqlite3* c) { return list_order_files(c, order_id); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::vector<OrderFile>{};
    }
    OrderFile file(const std::string& order_id, std::int64_t cart) {
        for (auto& f : files(order_id))
            if (f.cart == cart) return f;
        return {};
    }

    // Waits until `pred` holds, polling; false at the time limit.
    template <class P>
    static bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

    // Waits until `count` more scheduler passes have finished, so a check
    // that "nothing happened" covers whole passes however slow the machine
    // (a pass already under way when this starts is never one of them).
    bool passes_go_by(int count, std::chrono::milliseconds limit = std::chrono::seconds(40)) {
        const auto from = queue().scheduler_passes();
        return eventually([&] { return queue().scheduler_passes() >= from + count + 1; }, limit);
    }

    bool wait_status(const std::string& order_id, std::int64_t cart, const std::string& status,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return eventually([&] { return file(order_id, cart).status == status; }, limit);
    }

    HeadlessApp& app() { return *app_; }
    AppCtx& ctx() { return *ctx_; }
    DownloadQueue& queue() { return *ctx_->queue; }
    platform::MemoryCredentialStore& credentials() { return *creds_; }

private:
    HarnessOptions opts_;
    std::unique_ptr<HeadlessHost> host_;
    std::shared_ptr<HeadlessApp> app_;
    std::shared_ptr<AppCtx> ctx_;
    std::shared_ptr<platform::MemoryCredentialStore> creds_;
};

}  // namespace zv::test
