// The session: the token pair in memory (TokenSlot), its stored form in the
// credential store, the pair as the service sends it, and the access token's
// expiry. Only ApiClient changes the slot, and only under its refresh lock
// (see client.h), so a renewal, a login and a logout never interleave; the
// one exception, the read of the stored pair at start, gives way to them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "json.h"

namespace zv {

struct TokenPair {
    std::string jwt;            // access token, sent as bearer
    std::string refresh_token;  // buys a new pair
    bool operator==(const TokenPair&) const = default;
};

// Stored form: {"jwt":..,"refresh_token":..} compact, in that order.
std::string token_pair_to_stored(const TokenPair& pair);
// Reads the stored form (an object with both members as strings, or an array
// of exactly two strings). Nothing for anything else, a duplicated member
// included.
std::optional<TokenPair> token_pair_from_stored(const std::string& text);

// The pair as the service sends it in "data" of auth/login and
// auth/refresh_token: "jwt_token" and "refresh_token" (strings; or an array of
// two strings). Nothing when it does not read.
std::optional<TokenPair> token_pair_from_dto(const Json& data);

// The integer claim "exp" of a JWT's payload (second dot-separated piece,
// unpadded URL-safe base64). Nothing when unreadable.
std::optional<std::int64_t> jwt_expiry(const std::string& jwt);
// exp minus `now_unix` (negative when expired).
std::optional<std::int64_t> jwt_seconds_left(const std::string& jwt, std::int64_t now_unix);

// The session's pair in memory; empty = no session. The lock is held only to
// copy or replace the pair.
//
// At start the saved pair is read from the credential store while the window
// and its page go on: the keyring may first ask the person to unlock it, which
// takes as long as they take. Until that read ends (finish_load) every reader
// waits for it, so whoever asks for the session sees what the store held, as
// if it had been read before anything started. A pair set meanwhile (a login,
// a logout) is newer than the stored one and wins: the read's result is then
// dropped.
class TokenSlot {
public:
    std::optional<TokenPair> get() const {
        std::shared_lock lk(m_);
        wait_loaded(lk);
        return pair_;
    }
    bool has() const {
        std::shared_lock lk(m_);
        wait_loaded(lk);
        return pair_.has_value();
    }
    std::optional<std::string> jwt() const {
        std::shared_lock lk(m_);
        wait_loaded(lk);
        if (!pair_) return std::nullopt;
        return pair_->jwt;
    }
    std::optional<std::string> refresh_token() const {
        std::shared_lock lk(m_);
        wait_loaded(lk);
        if (!pair_) return std::nullopt;
        return pair_->refresh_token;
    }
    void set(std::optional<TokenPair> pair) {
        {
            std::unique_lock lk(m_);
            pair_ = std::move(pair);
            loading_ = false;
        }
        loaded_.notify_all();
    }

    // The stored pair is being read: readers wait from now on.
    void begin_load() {
        std::unique_lock lk(m_);
        loading_ = true;
    }
    // The read ended; its pair is taken unless set() came first.
    void finish_load(std::optional<TokenPair> pair) {
        {
            std::unique_lock lk(m_);
            if (!loading_) return;
            pair_ = std::move(pair);
            loading_ = false;
        }
        loaded_.notify_all();
    }
    bool loading() const {
        std::shared_lock lk(m_);
        return loading_;
    }

private:
    void wait_loaded(std::shared_lock<std::shared_mutex>& lk) const {
        loaded_.wait(lk, [&] { return !loading_; });
    }

    mutable std::shared_mutex m_;
    mutable std::condition_variable_any loaded_;
    std::optional<TokenPair> pair_;
    bool loading_ = false;
};

}  // namespace zv
