// Watches every log line of the whole test run: at its end, no token or
// password that a stand-in service handed out or held may appear in any.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "log.h"

namespace {

class LogSecretsGuard : public ::testing::Environment {
public:
    void SetUp() override {
        id_ = zv::log::add_observer([this](zv::log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lk(m_);
            lines_.push_back(std::string(target) + ": " + std::string(message));
        });
    }
    void TearDown() override {
        zv::log::remove_observer(id_);
        const auto secrets = zv::fake::all_secrets();
        std::lock_guard lk(m_);
        for (const auto& line : lines_)
            for (const auto& s : secrets)
                if (line.find(s) != std::string::npos) ADD_FAILURE() << "a secret reached the log: " << line;
    }

private:
    int id_ = 0;
    std::mutex m_;
    std::vector<std::string> lines_;
};

[[maybe_unused]] auto* const guard = ::testing::AddGlobalTestEnvironment(new LogSecretsGuard);

}  // namespace
