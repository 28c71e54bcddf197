// The credential store on Linux: the desktop keyring through the Secret
// Service API (libsecret). One item per (service, account) in the default
// collection; its secret is the stored text itself.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <chrono>
#include <memory>

#include "platform/keyring.h"
#include "runtime/blocking.h"

namespace zv::platform {

namespace {

// A keyring that does not answer (a hidden unlock prompt, a hung daemon)
// must not hold the program: each call gives up after this long.
constexpr std::chrono::seconds kCallLimit{10};

const SecretSchema* schema() {
    static const SecretSchema s = {
        "zelvora.gui.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::string take_error(GError* err) {
    std::string text = err && err->message ? err->message : "Secret Service error";
    if (err) g_error_free(err);
    return text;
}

struct Cancellable {
    GCancellable* c = g_cancellable_new();
    ~Cancellable() { g_object_unref(c); }
};

// Runs `fn` on the blocking pool, cancelling it when it overruns the limit.
template <class T, class F>
Result<T> bounded(F fn) {
    auto cancel = std::make_shared<Cancellable>();
    auto job = spawn_blocking([cancel, fn = std::move(fn)]() { return fn(cancel->c); });
    if (auto r = job.wait_for(kCallLimit)) return *r;
    g_cancellable_cancel(cancel->c);
    return AppError::other("Secret Service: no answer");
}

class SecretServiceStore : public CredentialStore {
public:
    SecretServiceStore(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    Result<std::optional<std::string>> read() override {
        return bounded<std::optional<std::string>>(
            [s = service_, a = account_](GCancellable* c) -> Result<std::optional<std::string>> {
                GError* err = nullptr;
                gchar* pw = secret_password_lookup_sync(schema(), c, &err, "service", s.c_str(), "account", a.c_str(),
                                                        nullptr);
                if (err) return AppError::other(take_error(err));
                if (!pw) return std::optional<std::string>();
                std::string out(pw);
                secret_password_free(pw);
                return std::optional<std::string>(std::move(out));
            });
    }

    Status write(const std::string& secret) override {
        auto r = bounded<bool>([s = service_, a = account_, secret](GCancellable* c) -> Result<bool> {
            GError* err = nullptr;
            const std::string label = s + " (" + a + ")";
            gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), c, &err, "service", s.c_str(), "account",
                                                     a.c_str(), nullptr);
            if (err) return AppError::other(take_error(err));
            if (!ok) return AppError::other("Secret Service refused the item");
            return true;
        });
        if (!r.ok()) return r.error();
        return {};
    }

    Status remove() override {
        auto r = bounded<bool>([s = service_, a = account_](GCancellable* c) -> Result<bool> {
            GError* err = nullptr;
            secret_password_clear_sync(schema(), c, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
            if (err) return AppError::other(take_error(err));
            return true;
        });
        if (!r.ok()) return r.error();
        return {};
    }

private:
    std::string service_;
    std::string account_;
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store(const std::string& service, const std::string& account) {
    return std::make_shared<SecretServiceStore>(service, account);
}

}  // namespace zv::platform

#endif  // !_WIN32
