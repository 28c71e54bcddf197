// The credential store on Linux: the desktop keyring through the Secret
// Service API (libsecret). One item per (service, account) in the default
// collection; its secret is the stored text itself.
//
// Each call opens its own SecretService proxy of a subclass that watches the
// keyring's prompts: libsecret hands every prompt (creating the default
// keyring, unlocking a locked one) to the service's prompt_async/prompt_sync,
// which the subclass wraps to tell the call's timer when a prompt opens and
// closes. So a call waits for a person at the keyring's prompt, and still
// gives up soon on a keyring that neither answers nor asks.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/keyring.h"
#include "platform/keyring_call.h"
#include "runtime/blocking.h"

namespace zv::platform {

namespace {

// A keyring that does not answer (a hung daemon) must not hold the program.
constexpr std::chrono::seconds kCallLimit{10};
// A person reading the keyring's own window and choosing or typing its
// password; past this the prompt is withdrawn and the call fails.
constexpr std::chrono::minutes kPromptLimit{5};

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

// ---- the prompt-watching service proxy --------------------------------------

constexpr const char* kTimerKey = "zv-keyring-call-timer";

// The timer of the call that opened `service` (none for another proxy).
std::shared_ptr<KeyringCallTimer> timer_of(SecretService* service) {
    auto* held = static_cast<std::shared_ptr<KeyringCallTimer>*>(g_object_get_data(G_OBJECT(service), kTimerKey));
    return held ? *held : nullptr;
}

struct PromptRelay {
    std::shared_ptr<KeyringCallTimer> timer;
    GAsyncReadyCallback callback;
    gpointer user_data;
};

}  // namespace

extern "C" {
typedef struct {
    SecretService parent;
} ZvWatchedService;
typedef struct {
    SecretServiceClass parent_class;
} ZvWatchedServiceClass;
G_DEFINE_TYPE(ZvWatchedService, zv_watched_service, SECRET_TYPE_SERVICE)
}

namespace {

void prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PromptRelay> relay(static_cast<PromptRelay*>(data));
    if (relay->timer) relay->timer->prompt_closed();
    // libsecret's own finish reads the parent's result, handed on unchanged.
    if (relay->callback) relay->callback(source, result, relay->user_data);
}

void watched_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                          GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    auto timer = timer_of(self);
    if (timer) timer->prompt_opened();
    auto* relay = new PromptRelay{timer, callback, user_data};
    SECRET_SERVICE_CLASS(zv_watched_service_parent_class)
        ->prompt_async(self, prompt, return_type, cancellable, prompt_done, relay);
}

GVariant* watched_prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                              const GVariantType* return_type, GError** error) {
    auto timer = timer_of(self);
    if (timer) timer->prompt_opened();
    GVariant* out = SECRET_SERVICE_CLASS(zv_watched_service_parent_class)
                        ->prompt_sync(self, prompt, cancellable, return_type, error);
    if (timer) timer->prompt_closed();
    return out;
}

}  // namespace

extern "C" {
static void zv_watched_service_init(ZvWatchedService*) {}
static void zv_watched_service_class_init(ZvWatchedServiceClass* klass) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_async = watched_prompt_async;
    service->prompt_sync = watched_prompt_sync;
}
}

namespace {

// ---- one bounded call -----------------------------------------------------------

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using ServicePtr = std::unique_ptr<SecretService, Unref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const {
        if (t) g_hash_table_unref(t);
    }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes_for(const std::string& service, const std::string& account) {
    return Attributes(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

struct Cancellable {
    GCancellable* c = g_cancellable_new();
    ~Cancellable() { g_object_unref(c); }
};

// Runs `fn(service, cancellable)` on the blocking pool with a service proxy
// of its own, and waits as KeyringCallTimer says; a call past its time is
// cancelled (which also withdraws an open prompt) and fails.
template <class T, class F>
Result<T> bounded(F fn) {
    auto timer = std::make_shared<KeyringCallTimer>(kCallLimit, kPromptLimit);
    auto cancel = std::make_shared<Cancellable>();
    auto job = spawn_blocking([timer, cancel, fn = std::move(fn)]() -> Result<T> {
        // The waiter is told the call ended whichever way it ends.
        struct Finish {
            KeyringCallTimer& timer;
            ~Finish() { timer.finish(); }
        } finish{*timer};
        GError* err = nullptr;
        ServicePtr service(SECRET_SERVICE(
            secret_service_open_sync(zv_watched_service_get_type(), nullptr, SECRET_SERVICE_NONE, cancel->c, &err)));
        if (!service) return AppError::other(take_error(err));
        g_object_set_data_full(G_OBJECT(service.get()), kTimerKey, new std::shared_ptr<KeyringCallTimer>(timer),
                               [](gpointer p) { delete static_cast<std::shared_ptr<KeyringCallTimer>*>(p); });
        return fn(service.get(), cancel->c);
    });
    if (timer->wait()) return job.wait();
    const bool prompting = timer->prompting();
    g_cancellable_cancel(cancel->c);
    if (prompting) return AppError::other("Secret Service: the keyring's prompt was not answered");
    return AppError::other("Secret Service: no answer");
}

// What a failed call says; a prompt the person dismissed is named as such,
// whatever libsecret made of it.
AppError call_error(GError* err, const std::shared_ptr<KeyringCallTimer>& timer) {
    std::string text = take_error(err);
    if (timer && timer->prompted()) return AppError::other("Secret Service: the keyring's prompt was dismissed (" + text + ")");
    return AppError::other(text);
}

class SecretServiceStore : public CredentialStore {
public:
    SecretServiceStore(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    Result<std::optional<std::string>> read() override {
        return bounded<std::optional<std::string>>(
            [s = service_, a = account_](SecretService* svc, GCancellable* c) -> Result<std::optional<std::string>> {
                GError* err = nullptr;
                auto attrs = attributes_for(s, a);
                // Unlocks the item's keyring first, asking the person if it is locked.
                SecretValue* value = secret_service_lookup_sync(svc, schema(), attrs.get(), c, &err);
                if (err) return call_error(err, timer_of(svc));
                if (!value) return std::optional<std::string>();
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                std::string out(bytes ? bytes : "", bytes ? length : 0);
                secret_value_unref(value);
                return std::optional<std::string>(std::move(out));
            });
    }

    Status write(const std::string& secret) override {
        auto r = bounded<bool>([s = service_, a = account_, secret](SecretService* svc, GCancellable* c) -> Result<bool> {
            GError* err = nullptr;
            const std::string label = s + " (" + a + ")";
            auto attrs = attributes_for(s, a);
            SecretValue* value = secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain");
            // Creates the default keyring first when there is none (the
            // keyring asks the person for its password), and unlocks it
            // when locked.
            gboolean ok = secret_service_store_sync(svc, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, c, &err);
            secret_value_unref(value);
            if (err) return call_error(err, timer_of(svc));
            if (!ok) return AppError::other("Secret Service refused the item");
            return true;
        });
        if (!r.ok()) return r.error();
        return {};
    }

    Status remove() override {
        auto r = bounded<bool>([s = service_, a = account_](SecretService* svc, GCancellable* c) -> Result<bool> {
            GError* err = nullptr;
            auto attrs = attributes_for(s, a);
            // FALSE without an error: there was nothing to remove.
            secret_service_clear_sync(svc, schema(), attrs.get(), c, &err);
            if (err) return call_error(err, timer_of(svc));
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
