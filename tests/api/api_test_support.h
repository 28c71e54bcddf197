// A stand-in order service on loopback, an ApiClient pointed at it with an
// in-memory credential store, a recording application handle and a captured
// log. Every fixture built on it checks at the end that no token or password
// the service ever handed out reached a log line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/envelope.h"
#include "app_handle.h"
#include "fake_service/fake_service.h"
#include "log.h"
#include "platform/keyring.h"

namespace zv::testing_api {

class RecordingApp : public AppHandle {
public:
    Status emit(const std::string& event, const Json& payload) override {
        std::lock_guard lk(m_);
        events_.push_back({event, payload});
        return {};
    }
    Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::temp_directory_path(); }
    Result<std::filesystem::path> app_log_dir() const override { return std::filesystem::temp_directory_path(); }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lk(m_);
        return events_;
    }
    int count(const std::string& name) const {
        std::lock_guard lk(m_);
        int n = 0;
        for (const auto& e : events_) n += e.first == name;
        return n;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, Json>> events_;
};

class LogCapture {
public:
    LogCapture() {
        id_ = log::add_observer([this](log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lk(m_);
            lines_.push_back(std::string(target) + ": " + std::string(message));
        });
    }
    ~LogCapture() { log::remove_observer(id_); }
    std::vector<std::string> lines() const {
        std::lock_guard lk(m_);
        return lines_;
    }
    int count_containing(const std::string& needle) const {
        int n = 0;
        for (const auto& l : lines()) n += l.find(needle) != std::string::npos;
        return n;
    }

private:
    int id_ = 0;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        client_ = make_client();
        client_->set_app(app_);
    }

    void TearDown() override {
        std::vector<std::string> secrets;
        {
            std::lock_guard lk(service_.state().m);
            secrets = service_.state().secrets;
        }
        for (const auto& line : log_.lines())
            for (const auto& s : secrets)
                EXPECT_EQ(line.find(s), std::string::npos) << "a secret reached the log: " << line;
        // Closing the client's pooled connections first lets the service stop
        // at once instead of waiting out its keep-alive.
        client_.reset();
        service_.stop();
    }

    std::shared_ptr<ApiClient> make_client(ApiClientOptions o = {}) {
        if (!o.base_url) o.base_url = service_.api_base();
        if (!o.credentials) o.credentials = store_;
        if (!o.extra_ca_file) o.extra_ca_file = "";
        o.request_timeout = std::chrono::seconds(3);
        o.transfer_stall_time = std::chrono::seconds(2);
        return ApiClient::create(std::move(o));
    }

    // Signs in as "demo" through the service's own login, tokens living
    // `lifetime` seconds.
    void sign_in(int lifetime = 600) {
        {
            std::lock_guard lk(service_.state().m);
            service_.state().token_lifetime_secs = lifetime;
        }
        auto answer = client_->send_public("POST", api_path::kLogin,
                                           Json{{"login", "demo"}, {"password", "demo1234"}});
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        auto pair = token_pair_from_dto(envelope_data(*answer));
        ASSERT_TRUE(pair);
        client_->save_session(pair->jwt, pair->refresh_token);
        service_.clear_requests();
    }

    void set_lifetime(int secs) {
        std::lock_guard lk(service_.state().m);
        service_.state().token_lifetime_secs = secs;
    }

    LogCapture log_;
    fake::FakeService service_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
    std::shared_ptr<ApiClient> client_;
};

}  // namespace zv::testing_api
