// The credential store on Windows: one generic credential of the Credential
// Manager per (service, account). Target name "<account>.<service>", user
// name the account, enterprise persistence (roams with the profile), the
// secret stored as UTF-16LE without a terminating zero.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/keyring.h"

namespace zv::platform {

namespace {

// Measures the UTF-16 length first, then converts into a buffer of that size. An empty input
// returns early, so a zero length is never passed to the conversion.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Does the same two passes in the other direction; len counts UTF-16 units, not bytes.
std::string narrow(const wchar_t* s, std::size_t len) {
    if (len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

std::string last_error_text(DWORD code) {
    wchar_t* buf = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through &buf, hence the cast and the LocalFree.
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = len ? narrow(buf, len) : "Windows error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

class CredentialManagerStore : public CredentialStore {
public:
    // With the default names the target becomes "session.zelvora.gui".
    CredentialManagerStore(const std::string& service, const std::string& account)
        : target_(widen(account + "." + service)), user_(widen(account)) {}

    Result<std::optional<std::string>> read() override {
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD e = GetLastError();
            // A missing credential gives an empty result, not an error.
            if (e == ERROR_NOT_FOUND) return std::optional<std::string>();
            return AppError::other(last_error_text(e));
        }
        // The blob size is in bytes, so a 10-byte blob holds 5 UTF-16 units; the copy is made
        // before CredFree releases the blob.
        std::string secret = narrow(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                                    cred->CredentialBlobSize / sizeof(wchar_t));
        CredFree(cred);
        return std::optional<std::string>(std::move(secret));
    }

    Status write(const std::string& secret) override {
        std::wstring blob = widen(secret);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        // The structure's fields are non-const pointers, so the members' buffers are cast; target_
        // and user_ outlive the call.
        cred.TargetName = const_cast<wchar_t*>(target_.c_str());
        cred.UserName = const_cast<wchar_t*>(user_.c_str());
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        // The size is in bytes, with no terminating zero: "abc" becomes 3 wide characters, stored
        // as 6 bytes.
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        if (!CredWriteW(&cred, 0)) return AppError::other(last_error_text(GetLastError()));
        return {};
    }

    Status remove() override {
        if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD e = GetLastError();
            // ERROR_NOT_FOUND is accepted so that removing a missing entry succeeds, as the
            // interface requires.
            if (e != ERROR_NOT_FOUND) return AppError::other(last_error_text(e));
        }
        return {};
    }

private:
    std::wstring target_;
    std::wstring user_;
};

}  // namespace

// Each call builds a new store object that holds only the converted names.
std::shared_ptr<CredentialStore> system_credential_store(const std::string& service, const std::string& account) {
    return std::make_shared<CredentialManagerStore>(service, account);
}

}  // namespace zv::platform

#endif  // _WIN32
