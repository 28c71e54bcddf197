/*
 * Keeps a process-wide replacement credential store behind a mutex, and implements the in-memory
 * store. Its secret is guarded by its own mutex, while the failure switches and counters are
 * atomics read without it.
 */
#include "platform/keyring.h"

namespace zv::platform {

namespace {
std::mutex g_override_m;
std::shared_ptr<CredentialStore> g_override;
}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
    {
        std::lock_guard lk(g_override_m);
        if (g_override) return g_override;
    }
    // The lock is already released here. Without an override, each call asks for a new system
    // store object.
    return system_credential_store();
}

void override_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lk(g_override_m);
    g_override = std::move(store);
}

Result<std::optional<std::string>> MemoryCredentialStore::read() {
    if (fail_reads_) return AppError::other("credential store unavailable");
    std::lock_guard lk(m_);
    return secret_;
}

Status MemoryCredentialStore::write(const std::string& secret) {
    // Counted before the failure check, so writes() and removes() include failed attempts.
    ++writes_;
    if (fail_writes_) return AppError::other("credential store unavailable");
    std::lock_guard lk(m_);
    secret_ = secret;
    return {};
}

Status MemoryCredentialStore::remove() {
    ++removes_;
    if (fail_removes_) return AppError::other("credential store unavailable");
    std::lock_guard lk(m_);
    secret_.reset();
    return {};
}

std::optional<std::string> MemoryCredentialStore::peek() const {
    std::lock_guard lk(m_);
    return secret_;
}

void MemoryCredentialStore::put(std::optional<std::string> secret) {
    std::lock_guard lk(m_);
    secret_ = std::move(secret);
}

}  // namespace zv::platform
