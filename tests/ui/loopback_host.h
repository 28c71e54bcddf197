// The loopback test host: the real core and the embedded page in one test
// program, reached by a real browser over HTTP on 127.0.0.1 instead of the
// desktop shell's scheme. The page's files are served by the shell's own
// asset provider (same fallbacks, same policy with its script hashes); bridge
// calls go through the shell's Bridge with the shell's permissions; the shell
// features the page uses are answered here, scripted by the test.
//
//   GET  /__zv/enter?token=T&to=/path   sets the run's cookie, redirects to /path
//   POST /ipc                           {"cmd","args"} -> {"ok"} | {"err"}
//   GET  /ipc/events                    server-sent events, one push message each
//   *    /__zv/test/...                 the test's control (header X-Zv-Control)
//   GET  anything else                  the embedded page's files
//
// Every request needs the run's token (the cookie, or the enter address);
// bridge calls also need the page's own Origin.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "host/headless_host.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"

namespace zv::loopback {

// Push messages on their way to the page's event streams. Every open stream
// gets every message (as every page gets the core's events); messages sent
// while no stream is open wait for the next one.
class PushQueue {
public:
    void push(std::string message);
    // Opens a stream; returns its number.
    std::uint64_t attach();
    void detach(std::uint64_t stream);
    // Waits briefly for messages of `stream`; nothing once the host stops.
    std::optional<std::vector<std::string>> take(std::uint64_t stream);
    // Messages a stream could not write go back to its front.
    void put_back(std::uint64_t stream, std::vector<std::string> messages);
    // A new load of the page: nothing waits for it from before.
    void clear_backlog();
    void stop();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, std::deque<std::string>> streams_;
    std::deque<std::string> backlog_;
    std::uint64_t next_stream_ = 1;
    bool stopping_ = false;
};

// The core's application handle: records every event (for the test) and
// sends it to the page's listeners.
class LoopbackApp : public HeadlessApp {
public:
    LoopbackApp(std::filesystem::path data_dir, EventHub& hub, PushQueue& push)
        : HeadlessApp(std::move(data_dir)), hub_(hub), push_(push) {}
    Status emit(const std::string& event, const Json& payload) override;

private:
    EventHub& hub_;
    PushQueue& push_;
};

// What the test scripted for the shell features, and what they recorded.
struct Script {
    std::mutex m;
    std::condition_variable cv;
    // "plugin:dialog|open": the chosen path(s); null is a cancelled dialog.
    Json dialog_open = nullptr;
    // "plugin:dialog|message": true for OK.
    bool dialog_message = true;
    // "plugin:updater|check": null (no update), an offer {version, date, body},
    // or {"error": text}.
    Json update_check = nullptr;
    // "plugin:updater|download_and_install" / "download": {"contentLength",
    // "chunks": [n...], "error": text, "hold": bool}.
    Json update_install = Json::object();
    bool install_released = false;
    int restarts = 0;
    Json dialogs = Json::array();     // options of each dialog request
    Json opened = Json::array();      // addresses and paths given to the opener
    Json installs = Json::array();    // {rid, command} of each install request
};

struct HostOptions {
    std::filesystem::path data_dir;
    std::filesystem::path log_file;  // every log line, unabridged (optional)
    bool session = false;            // start signed in as "lab@zelvora.test" (licences 101, 102)
    int orders = 36;                 // sample orders on the stand-in service
    int preparing = 0;               // the newest of them still without their archive
};

class LoopbackHost {
public:
    LoopbackHost(HostOptions options, AssetTable assets, std::string csp, ShellPermissions permissions);
    ~LoopbackHost();

    // Starts the stand-in service, the core and the server; throws on failure.
    void start();
    void stop();

    std::string origin() const;
    std::string enter_address() const;
    const std::string& control_token() const { return control_token_; }
    fake::FakeService& service() { return *service_; }

private:
    friend struct Control;
    bool host_header_ok(const httplib::Request& req) const;
    bool has_page_token(const httplib::Request& req) const;
    std::string cookie_name() const;
    void serve_page(const httplib::Request& req, httplib::Response& res);
    void serve_ipc(const httplib::Request& req, httplib::Response& res);
    void serve_events(const httplib::Request& req, httplib::Response& res);
    void register_features();
    void register_control();
    void record_line(std::string line);
    void push(const Json& message);

    HostOptions options_;
    AssetProvider assets_;
    std::string page_token_;
    std::string control_token_;
    EventHub events_;
    PushQueue push_;
    Script script_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<fake::FakeService> service_;
    std::shared_ptr<LoopbackApp> app_;
    httplib::Server server_;
    std::thread server_thread_;
    int port_ = 0;
    int log_observer_ = -1;
    std::mutex log_m_;
    std::vector<std::string> log_lines_;
    std::int64_t next_rid_ = 1;
    // Service faults held until the test releases them: a hold made as
    // number n answers once `holds_released_` reaches n, or the host stops.
    std::mutex hold_m_;
    std::condition_variable hold_cv_;
    std::uint64_t holds_made_ = 0;
    std::uint64_t holds_released_ = 0;
    bool holds_ending_ = false;
};

}  // namespace zv::loopback
