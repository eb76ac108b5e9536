#pragma once

// Unguessable values for the authorisation flow: the receiver's state and the PKCE pair.

#include <cstddef>
#include <string>
#include <string_view>

namespace PlokApi::detail {

// `bytes` bytes from the operating system's cryptographic generator, as unpadded base64url
// (only unreserved URL characters). Throws std::runtime_error when the generator fails.
std::string RandomToken(std::size_t bytes = 32);

// The S256 code challenge of a PKCE code verifier: base64url(SHA-256(verifier)), unpadded.
std::string CodeChallengeS256(std::string_view verifier);

std::string Base64Url(const unsigned char* data, std::size_t size);

// Compares without an early exit, so that the time taken tells nothing about the secret.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

}  // namespace PlokApi::detail
