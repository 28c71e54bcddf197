// The credential store: one secret text per (service, account), kept by the
// desktop's keyring (Secret Service through libsecret on Linux, the
// Credential Manager on Windows). Never a plaintext file. The core sees only
// this interface, so tests use the in-memory store.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "result.h"

namespace zv::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret; nothing when there is no entry. Failure: the store could
    // not be asked (no keyring running, locked, D-Bus error, ...).
    virtual Result<std::optional<std::string>> read() = 0;
    // Creates or replaces the entry.
    virtual Status write(const std::string& secret) = 0;
    // Removes the entry; a missing entry is not an error.
    virtual Status remove() = 0;
};

inline constexpr const char* kKeyringService = "zelvora.gui";
inline constexpr const char* kKeyringAccount = "session";

// The system's store for (service, account). Its calls give up after a few
// seconds when the keyring does not answer (for example a prompt that
// nobody can see on a headless machine), so nothing waits for ever.
std::shared_ptr<CredentialStore> system_credential_store(const std::string& service = kKeyringService,
                                                         const std::string& account = kKeyringAccount);

// The store the program uses: the system's, unless a test put another in
// its place with override_credential_store (nullptr restores the system's).
std::shared_ptr<CredentialStore> credential_store();
void override_credential_store(std::shared_ptr<CredentialStore> store);

// A store in memory (tests). Each operation can be told to fail.
class MemoryCredentialStore : public CredentialStore {
public:
    Result<std::optional<std::string>> read() override;
    Status write(const std::string& secret) override;
    Status remove() override;

    void fail_reads(bool f) { fail_reads_ = f; }
    void fail_writes(bool f) { fail_writes_ = f; }
    void fail_removes(bool f) { fail_removes_ = f; }
    // The current entry, without going through the failure switches.
    std::optional<std::string> peek() const;
    void put(std::optional<std::string> secret);
    int writes() const { return writes_; }
    int removes() const { return removes_; }

private:
    mutable std::mutex m_;
    std::optional<std::string> secret_;
    std::atomic<bool> fail_reads_{false}, fail_writes_{false}, fail_removes_{false};
    std::atomic<int> writes_{0}, removes_{0};
};

}  // namespace zv::platform
