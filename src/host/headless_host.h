// A host of the core without a window: runs setup_app against a recording
// application handle and lets a caller invoke any command by name with JSON
// arguments, read the answer and the emitted events. Tests drive the core
// through it exactly as the page does through the shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "json.h"
#include "lib.h"
#include "result.h"

namespace zv {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class HeadlessApp : public AppHandle {
public:
    explicit HeadlessApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    Status emit(const std::string& event, const Json& payload) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Result<std::filesystem::path> app_log_dir() const override;
    void focus_main_window() override { ++focus_count_; }

    std::vector<RecordedEvent> events() const;
    void clear_events();
    // Waits until an event named `name` (and matching `pred`, when given) has
    // been recorded; returns the first such event.
    std::optional<RecordedEvent> wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                            const std::function<bool(const Json&)>& pred = {});

    // Tests: make emission fail, or the data folder unresolvable.
    void set_emit_failure(bool fail) { emit_fails_ = fail; }
    void set_data_dir_failure(bool fail) { data_dir_fails_ = fail; }
    // Tests: runs before each event is recorded, on the emitting thread, so a
    // test can hold one emission back while others go on.
    void set_emit_hook(std::function<void(const std::string&, const Json&)> hook);
    int focus_count() const { return focus_count_; }

private:
    std::filesystem::path data_dir_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
    std::function<void(const std::string&, const Json&)> emit_hook_;
    bool emit_fails_ = false;
    bool data_dir_fails_ = false;
    int focus_count_ = 0;
};

struct CallResult {
    bool ok = false;  // resolved (true) or rejected (false)
    Json value;       // the answer, or the failure value (AppError object or text)
};

class HeadlessHost {
public:
    explicit HeadlessHost(std::filesystem::path data_dir, SetupOptions options = {});
    ~HeadlessHost();

    // Runs setup_app once.
    Status start();

    // Calls a command as the page would; waits at most `timeout` for the answer.
    CallResult call(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

    HeadlessApp& app() { return *app_; }
    std::shared_ptr<HeadlessApp> app_ptr() { return app_; }
    std::shared_ptr<AppCtx> ctx() { return app_->ctx(); }
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Stops every loop the services registered (also done by the destructor).
    void stop();

private:
    std::filesystem::path data_dir_;
    SetupOptions options_;
    std::shared_ptr<HeadlessApp> app_;
};

}  // namespace zv
