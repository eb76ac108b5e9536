/*
 * Holds the state of an OAuth authorization-code flow in memory, in three maps under one mutex. A
 * request waits under a random id from AddPending until TakePending removes it, IssueCode binds a
 * request to a code, and Exchange trades that code for a token, which IsValidToken accepts until
 * it expires. There is no timer: expired entries are swept when a request or code is added or
 * taken.
 */
#include "service/detail/oauth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace PlokSample::detail {

namespace {

// Base64 with "-" and "_" and no "=" padding. Three bytes give four characters, a rest of one byte
// gives two and a rest of two gives three, so a 32-byte digest gives 40 + 3 = 43.
std::string Base64Url(const unsigned char* data, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as a sum because size - 2 would wrap round for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        // The 8 bits go to the top of a 24-bit group, so the second character carries the last two
        // of them and four zero bits.
        unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace

std::string S256Challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return Base64Url(digest, sizeof digest);
}

// `bytes` counts random bytes, not characters: 18 give 24 characters, 24 give 32 and 32 give 43.
std::string RandomToken(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // The buffer starts out as zeros, so a failure must throw rather than go on to encode it.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes from the system");
    }
    return Base64Url(buffer.data(), buffer.size());
}

bool SecretEquals(const std::string& a, const std::string& b) {
    // The sizes must match first, as CRYPTO_memcmp reads a.size() bytes from both; its time does
    // not depend on where the contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

OAuthState::OAuthState(std::chrono::seconds codeLifetime, std::chrono::seconds tokenLifetime)
    : _codeLifetime(codeLifetime), _tokenLifetime(tokenLifetime) {}

// The caller must hold _mutex. An entry is dead from the very instant `expires`, the same edge
// that IsValidToken uses.
void OAuthState::DropExpiredLocked(Clock::time_point now) {
    std::erase_if(_pending, [&](const auto& entry) { return entry.second.expires <= now; });
    std::erase_if(_codes, [&](const auto& entry) { return entry.second.expires <= now; });
    std::erase_if(_tokens, [&](const auto& entry) { return entry.second.expires <= now; });
}

std::string OAuthState::AddPending(AuthorizationRequest request) {
    // Made before the lock is taken, so no other thread waits for the random bytes.
    std::string id = RandomToken(18);
    Async::MutexLock lock(_mutex);
    auto now = Clock::now();
    DropExpiredLocked(now);
    _pending[id] = {std::move(request), now + _codeLifetime};
    return id;
}

std::optional<AuthorizationRequest> OAuthState::TakePending(const std::string& id) {
    Async::MutexLock lock(_mutex);
    DropExpiredLocked(Clock::now());
    auto found = _pending.find(id);
    if (found == _pending.end()) {
        return std::nullopt;
    }
    AuthorizationRequest request = std::move(found->second.request);
    _pending.erase(found);
    return request;
}

std::string OAuthState::IssueCode(AuthorizationRequest request) {
    std::string code = RandomToken(24);
    Async::MutexLock lock(_mutex);
    auto now = Clock::now();
    DropExpiredLocked(now);
    _codes[code] = {std::move(request), now + _codeLifetime};
    return code;
}

ExchangeResult OAuthState::Exchange(const std::string& code, const std::string& clientId,
                                    const std::string& redirectUri,
                                    const std::optional<std::string>& codeVerifier,
                                    IssuedToken& token) {
    Async::MutexLock lock(_mutex);
    DropExpiredLocked(Clock::now());
    auto found = _codes.find(code);
    if (found == _codes.end()) {
        return ExchangeResult::InvalidGrant;
    }
    AuthorizationRequest request = std::move(found->second.request);
    // Used up before the checks: a wrong client, redirect URI or verifier costs the code, and a
    // second try gets InvalidGrant.
    _codes.erase(found);
    if (request.clientId != clientId || request.redirectUri != redirectUri) {
        return ExchangeResult::InvalidGrant;
    }
    // Once a challenge was given, a missing verifier fails just as a wrong one does.
    if (request.codeChallenge &&
        (!codeVerifier || !SecretEquals(S256Challenge(*codeVerifier), *request.codeChallenge))) {
        return ExchangeResult::InvalidVerifier;
    }
    // _mutex is already held here, so IssueToken, which locks it, cannot be called. `token` is
    // written on success only.
    token = IssueTokenLocked(request.scope);
    return ExchangeResult::Ok;
}

IssuedToken OAuthState::IssueToken(const std::string& scope) {
    Async::MutexLock lock(_mutex);
    return IssueTokenLocked(scope);
}

IssuedToken OAuthState::IssueTokenLocked(const std::string& scope) {
    IssuedToken token;
    token.accessToken = RandomToken(32);
    token.scope = scope;
    token.expiresIn = _tokenLifetime.count();
    token.createdAt = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    _tokens[token.accessToken] = {Clock::now() + _tokenLifetime};
    return token;
}

bool OAuthState::IsValidToken(const std::string& token) {
    if (token.empty()) {
        return false;
    }
    Async::MutexLock lock(_mutex);
    auto found = _tokens.find(token);
    // Nothing is swept here, so an expired token may still be in the map and its time has to be
    // tested too.
    return found != _tokens.end() && found->second.expires > Clock::now();
}

}  // namespace PlokSample::detail
