// The session: the token pair in memory (TokenSlot), its stored form in the
// credential store, the pair as the service sends it, and the access token's
// expiry. Only ApiClient changes the slot, and only under its refresh lock
// (see client.h), so a renewal, a login and a logout never interleave.
#pragma once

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
class TokenSlot {
public:
    std::optional<TokenPair> get() const {
        std::shared_lock lk(m_);
        return pair_;
    }
    bool has() const {
        std::shared_lock lk(m_);
        return pair_.has_value();
    }
    std::optional<std::string> jwt() const {
        std::shared_lock lk(m_);
        if (!pair_) return std::nullopt;
        return pair_->jwt;
    }
    std::optional<std::string> refresh_token() const {
        std::shared_lock lk(m_);
        if (!pair_) return std::nullopt;
        return pair_->refresh_token;
    }
    void set(std::optional<TokenPair> pair) {
        std::unique_lock lk(m_);
        pair_ = std::move(pair);
    }

private:
    mutable std::shared_mutex m_;
    std::optional<TokenPair> pair_;
};

}  // namespace zv
