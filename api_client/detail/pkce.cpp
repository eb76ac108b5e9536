/*
 * Makes random URL-safe tokens, derives the S256 challenge from a verifier and compares secrets.
 * RandomToken and CodeChallengeS256 both pass raw bytes to Base64Url, whose output has no '='
 * padding.
 */
#include "api_client/detail/pkce.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace PlokApi::detail {

std::string Base64Url(const unsigned char* data, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // The unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
    text.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    if (std::size_t rest = size - i; rest > 0) {
        // One byte left over gives two characters and two bytes give three; the missing low bits
        // are zero.
        unsigned v = unsigned{data[i]} << 16;
        if (rest == 2) v |= unsigned{data[i + 1]} << 8;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        if (rest == 2) text += kAlphabet[(v >> 6) & 63];
    }
    return text;
}

// `bytes` counts the random bytes, not the characters returned.
std::string RandomToken(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("the system's random generator failed");
    }
    return Base64Url(buffer.data(), buffer.size());
}

std::string CodeChallengeS256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return Base64Url(digest, sizeof(digest));
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
    // Sizes are compared first because CRYPTO_memcmp reads the same length from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace PlokApi::detail
