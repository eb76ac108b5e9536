#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "async/thread_safety.h"

// The authorisation state of the sample service: approval pages waiting for a decision, one-time
// codes and access tokens. Every value handed out is drawn from the system's cryptographic
// random source. Thread-safe.
namespace PlokSample::detail {

using Clock = std::chrono::steady_clock;

struct AuthorizationRequest {
    std::string clientId;
    std::string redirectUri;
    std::string scope;  // space-separated
    std::optional<std::string> state;
    std::optional<std::string> codeChallenge;  // S256
};

struct IssuedToken {
    std::string accessToken;
    std::string scope;
    std::int64_t expiresIn = 0;
    std::int64_t createdAt = 0;  // Unix seconds
};

enum class ExchangeResult { Ok, InvalidGrant, InvalidVerifier };

class OAuthState {
public:
    OAuthState(std::chrono::seconds codeLifetime, std::chrono::seconds tokenLifetime);

    // An approval page shown to the user; its id is what the page posts back.
    std::string AddPending(AuthorizationRequest request);
    std::optional<AuthorizationRequest> TakePending(const std::string& id);

    std::string IssueCode(AuthorizationRequest request);

    // Trades a code once: the code is spent by the first attempt, whether it succeeds or not.
    ExchangeResult Exchange(const std::string& code, const std::string& clientId,
                            const std::string& redirectUri,
                            const std::optional<std::string>& codeVerifier, IssuedToken& token);

    IssuedToken IssueToken(const std::string& scope);
    bool IsValidToken(const std::string& token);

private:
    struct Code {
        AuthorizationRequest request;
        Clock::time_point expires;
    };
    struct Pending {
        AuthorizationRequest request;
        Clock::time_point expires;
    };
    struct Token {
        Clock::time_point expires;
    };

    IssuedToken IssueTokenLocked(const std::string& scope) PLOK_REQUIRES(_mutex);
    void DropExpiredLocked(Clock::time_point now) PLOK_REQUIRES(_mutex);

    std::chrono::seconds _codeLifetime;
    std::chrono::seconds _tokenLifetime;
    Async::Mutex _mutex;
    std::map<std::string, Pending> _pending PLOK_GUARDED_BY(_mutex);
    std::map<std::string, Code> _codes PLOK_GUARDED_BY(_mutex);
    std::map<std::string, Token> _tokens PLOK_GUARDED_BY(_mutex);
};

// BASE64URL(SHA-256(verifier)) without padding: the S256 code challenge of RFC 7636.
std::string S256Challenge(const std::string& verifier);

// `bytes` random bytes as URL-safe base64 without padding.
std::string RandomToken(std::size_t bytes);

// Compares without an early exit, so that timing does not tell how much of a secret matched.
bool SecretEquals(const std::string& a, const std::string& b);

}  // namespace PlokSample::detail
