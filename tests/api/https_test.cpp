// HTTPS against the stand-in service with a throw-away CA made by the openssl
// command: a server certificate of an unknown CA is refused, and trusted once
// ZV_EXTRA_CA names the CA's PEM file. The extra root adds to the system's
// roots; a broken file is logged (once per HTTP client) and left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api_test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing_api::LogCapture;

class ThrowAwayCa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A run inside the private mount namespace below uses its parent's CAs.
        if (const char* given = std::getenv(kChildDir)) {
            dir_ = given;
            made_ = fs::exists(dir_ / "sys-server.pem");
            return;
        }
        dir_ = fs::temp_directory_path() / ("zv-ca-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "basicConstraints=CA:FALSE\n"
                                              "keyUsage=digitalSignature,keyEncipherment\n"
                                              "extendedKeyUsage=serverAuth\n";
        // Two CAs: "ca" is the extra one, "sys-ca" stands for a root the
        // system trusts; each signs a server certificate.
        std::string script = "cd '" + d + "'";
        for (const std::string p : {"", "sys-"}) {
            script +=
                " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + p +
                "ca.key -out " + p + "ca.pem -days 2 -subj '/CN=Zelvora Throw-away Test " + p + "CA' "
                "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' && "
                "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + p +
                "server.key -out " + p + "server.csr -subj '/CN=127.0.0.1' && "
                "openssl x509 -req -in " + p + "server.csr -CA " + p + "ca.pem -CAkey " + p + "ca.key -CAcreateserial -out " +
                p + "server.pem -days 2 -extfile server.ext";
        }
        made_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        if (!std::getenv(kChildDir)) fs::remove_all(dir_);
    }

    static constexpr const char* kChildDir = "ZV_TEST_CA_DIR";
    static constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

    std::unique_ptr<fake::FakeService> https_service(const std::string& prefix) {
        fake::FakeService::Options o;
        o.cert_file = (dir_ / (prefix + "server.pem")).string();
        o.key_file = (dir_ / (prefix + "server.key")).string();
        auto s = std::make_unique<fake::FakeService>(o);
        s->start();
        return s;
    }

    void SetUp() override {
        if (!made_) GTEST_SKIP() << "the openssl command could not make a CA";
        service_ = https_service("");
    }
    void TearDown() override {
        if (service_) service_->stop();
        ::unsetenv("ZV_EXTRA_CA");
    }

    std::shared_ptr<ApiClient> client_from_environment(const fake::FakeService* service = nullptr) {
        ApiClientOptions o;
        o.base_url = (service ? service : service_.get())->api_base();
        o.credentials = std::make_shared<platform::MemoryCredentialStore>();
        o.request_timeout = std::chrono::seconds(5);
        return ApiClient::create(o);  // extra CA read from ZV_EXTRA_CA
    }

    static inline fs::path dir_;
    static inline bool made_ = false;
    std::unique_ptr<fake::FakeService> service_;
};

TEST_F(ThrowAwayCa, RefusedWithoutExtraCaAcceptedWithIt) {
    ASSERT_EQ(service_->api_base().rfind("https://127.0.0.1:", 0), 0u);
    ::unsetenv("ZV_EXTRA_CA");
    auto untrusted = client_from_environment()->send_public("GET", api_path::kOrderStatuses);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind(), AppError::Kind::Http);
    EXPECT_EQ(service_->count("GET", "order_statuses"), 0u);

    ::setenv("ZV_EXTRA_CA", (dir_ / "ca.pem").c_str(), 1);
    auto client = client_from_environment();
    EXPECT_EQ(client->api_http().extra_ca_count(), 1u);
    auto trusted = client->send_public("GET", api_path::kOrderStatuses);
    ASSERT_TRUE(trusted.ok()) << trusted.error().message();
    EXPECT_EQ(service_->count("GET", "order_statuses"), 1u);

    // The file client trusts it too.
    std::string body;
    http::StreamSink sink{nullptr, [&](std::string_view c) {
                              body.append(c);
                              return true;
                          }};
    auto file = client->download_file(service_->origin() + "/test/redirect/2/64", sink);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(body.size(), 64u);
}

TEST_F(ThrowAwayCa, ExtraCaAddsToTheSystemRootsInsteadOfReplacingThem) {
    ::setenv("ZV_EXTRA_CA", (dir_ / "ca.pem").c_str(), 1);
    auto client = client_from_environment();
    // The system's own store is still loaded: curl's default bundle stays in
    // place (no CAINFO override) and the extra root is added on top.
    EXPECT_TRUE(client->api_http().options().extra_ca_file == (dir_ / "ca.pem").string());
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!fs::exists(bundle)) GTEST_SKIP() << "no system CA bundle";
    // Combining the system bundle with our CA in one file and pointing
    // ZV_EXTRA_CA at it loads every certificate of it as an extra root.
    fs::path both = dir_ / "both.pem";
    {
        std::ofstream out(both, std::ios::binary);
        std::ifstream a(bundle, std::ios::binary), b(dir_ / "ca.pem", std::ios::binary);
        out << a.rdbuf() << b.rdbuf();
    }
    ::setenv("ZV_EXTRA_CA", both.c_str(), 1);
    auto many = client_from_environment();
    EXPECT_GT(many->api_http().extra_ca_count(), 1u);
    EXPECT_TRUE(many->send_public("GET", api_path::kOrderStatuses).ok());
}

// A server whose certificate comes from a root the system trusts is still
// accepted while ZV_EXTRA_CA is set. The system's store gains a throw-away
// root only inside a private mount namespace: the test runs again in a child
// that sees a copy of the system bundle with "sys-ca" added, bound over the
// real one. Nothing outside that child ever sees the change, and nothing is
// left to restore, whatever happens to the child.
TEST_F(ThrowAwayCa, ASystemTrustedServerIsStillAcceptedWithTheExtraCa) {
    const bool child = std::getenv(kChildDir) != nullptr;
    if (!child) {
        if (!fs::exists(kSystemBundle)) GTEST_SKIP() << "no system CA bundle";
        const fs::path bundle = dir_ / "system-bundle.pem";
        {
            std::ofstream out(bundle, std::ios::binary);
            std::ifstream a(kSystemBundle, std::ios::binary), b(dir_ / "sys-ca.pem", std::ios::binary);
            out << a.rdbuf() << b.rdbuf();
        }
        if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no private mount namespace here (needs root)";
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string cmd = std::string(kChildDir) + "='" + dir_.string() +
                                "' unshare --mount --propagation private sh -c \"mount --bind '" + bundle.string() +
                                "' " + kSystemBundle + " && exec '" + self + "' --gtest_filter=ThrowAwayCa." + name +
                                "\" >'" + (dir_ / "child.log").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        std::ifstream log(dir_ / "child.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        return;
    }
    // Inside the namespace: the system trusts "sys-ca".
    auto system_signed = https_service("sys-");
    ::unsetenv("ZV_EXTRA_CA");
    auto plain = client_from_environment(system_signed.get())->send_public("GET", api_path::kOrderStatuses);
    ASSERT_TRUE(plain.ok()) << "the system store does not hold the root: " << plain.error().message();

    ::setenv("ZV_EXTRA_CA", (dir_ / "ca.pem").c_str(), 1);
    auto with_extra = client_from_environment(system_signed.get());
    EXPECT_EQ(with_extra->api_http().extra_ca_count(), 1u);
    auto still = with_extra->send_public("GET", api_path::kOrderStatuses);
    EXPECT_TRUE(still.ok()) << still.error().message();
    auto extra = client_from_environment()->send_public("GET", api_path::kOrderStatuses);
    EXPECT_TRUE(extra.ok()) << extra.error().message();
    system_signed->stop();
}

TEST_F(ThrowAwayCa, UnusableExtraCaIsLoggedOncePerClientAndLeftOut) {
    LogCapture log;
    struct Case {
        std::string file;
        int lines;
    };
    std::ofstream(dir_ / "broken.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    std::ofstream(dir_ / "empty.pem") << "no certificate in here\n";
    const Case cases[] = {{(dir_ / "missing.pem").string(), 2}, {(dir_ / "broken.pem").string(), 2},
                          {(dir_ / "empty.pem").string(), 0}};
    for (const auto& c : cases) {
        const int before = log.count_containing("Nie można wczytać ZV_EXTRA_CA (" + c.file + "): ");
        ::setenv("ZV_EXTRA_CA", c.file.c_str(), 1);
        auto client = client_from_environment();
        EXPECT_EQ(client->api_http().extra_ca_count(), 0u) << c.file;
        EXPECT_EQ(log.count_containing("Nie można wczytać ZV_EXTRA_CA (" + c.file + "): ") - before, c.lines) << c.file;
        // The program goes on; the unknown CA is simply not trusted.
        EXPECT_FALSE(client->send_public("GET", api_path::kOrderStatuses).ok());
    }
    EXPECT_EQ(log.count_containing("Błąd pliku: "), 2);
    EXPECT_EQ(log.count_containing("Błąd połączenia: "), 2);
}

}  // namespace
}  // namespace zv
