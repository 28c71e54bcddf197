// The whole way a user takes, through the headless host as the page drives
// it, against the stand-in service with its sample orders: sign in, the sync
// fills the database, the order list follows the licence filter of the
// settings; a second start restores the session from the credential store
// without a password; signing out empties the credential entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "config.h"
#include "fake_service/fake_service.h"
#include "host/headless_host.h"
#include "platform/keyring.h"
#include "support/scratch_dir.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

class AuthHeadlessFlow : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        ::setenv("ZV_API_BASE", service_.api_base().c_str(), 1);
        platform::override_credential_store(keyring_);
    }
    void TearDown() override {
        platform::override_credential_store(nullptr);
        ::unsetenv("ZV_API_BASE");
    }

    std::set<std::string> service_ids(const std::string& licence) {
        std::lock_guard lk(service_.state().m);
        std::set<std::string> ids;
        for (const auto& o : service_.state().orders)
            if (o.license_id == licence && !o.deleted_unix) ids.insert(o.id);
        return ids;
    }
    std::string password(const std::string& login) {
        std::lock_guard lk(service_.state().m);
        for (const auto& u : service_.state().users)
            if (u.login == login) return u.password;
        return {};
    }
    static bool idle(const Json& p) { return p["state"] == "idle"; }

    fake::FakeService service_;  // sample orders across licences 101 and 102
    std::shared_ptr<platform::MemoryCredentialStore> keyring_ = std::make_shared<platform::MemoryCredentialStore>();
    testing::ScratchDir dir_;
};

TEST_F(AuthHeadlessFlow, LoginSyncListRestartRestoreLogout) {
    const auto licence_101 = service_ids("101");
    ASSERT_FALSE(licence_101.empty());
    ASSERT_FALSE(service_ids("102").empty());
    {
        HeadlessHost host(dir_.path());
        ASSERT_TRUE(host.start().ok());
        auto settings = host.call("update_settings", Json{{"patch", Json{{"selectedLicenses", {"101"}}}}});
        ASSERT_TRUE(settings.ok) << settings.value.dump();
        EXPECT_EQ(host.call("restore_session").value, nullptr);  // nothing stored yet

        auto login = host.call("login", Json{{"login", "demo"}, {"password", password("demo")}});
        ASSERT_TRUE(login.ok) << login.value.dump();
        EXPECT_EQ(login.value["licenses"], Json::array({101, 102}));
        ASSERT_TRUE(host.app().wait_event("sync-status", 20s, idle));
        auto updated = host.app().wait_event("orders-updated", 1s);
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->payload["newCount"], 0);  // the first listing is never "new"

        auto list = host.call("list_orders", Json{{"params", Json{{"pageSize", 200}}}});
        ASSERT_TRUE(list.ok) << list.value.dump();
        std::set<std::string> listed;
        for (const auto& o : list.value["orders"]) listed.insert(o["id"].get<std::string>());
        EXPECT_EQ(listed, licence_101);
        EXPECT_EQ(list.value["total"], licence_101.size());
        ASSERT_TRUE(keyring_->peek());
    }
    {
        // A new start of the program: the session comes from the credential store.
        service_.clear_requests();
        HeadlessHost host(dir_.path());
        ASSERT_TRUE(host.start().ok());
        auto restored = host.call("restore_session");
        ASSERT_TRUE(restored.ok) << restored.value.dump();
        EXPECT_EQ(restored.value["userId"], 1);
        EXPECT_EQ(service_.count("POST", "auth/login"), 0u);
        ASSERT_TRUE(host.app().wait_event("sync-status", 20s, idle));
        auto list = host.call("list_orders", Json{{"params", Json{{"pageSize", 200}}}});
        EXPECT_EQ(list.value["total"], licence_101.size());

        auto out = host.call("logout");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.value, nullptr);
        EXPECT_FALSE(keyring_->peek());
        EXPECT_EQ(host.call("restore_session").value, nullptr);
    }
}

}  // namespace
}  // namespace zv
