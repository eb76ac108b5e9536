#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.h"
#include "api_client/service_host.h"

namespace PlokApi {

// What the five sections of the facade share: the HTTP client that all of a section's requests
// go through, and the two ways of getting one. A section is either given a client, which it
// shares and whose base address it sets to the API base of `host` (replacing whatever it held),
// or makes one of its own for `host`, which lives as long as the section.
//
// Threads: construction belongs to one thread; `Client()` may be called from any thread.
//
// Only a base: the constructors are public so that the sections inherit them as public ones.
class Section {
public:
    // Throws MissingArgumentException ("httpClient can't be null") at once when `httpClient` is
    // empty.
    explicit Section(std::shared_ptr<HttpClient> httpClient,
                     std::string_view host = DefaultServiceHost());
    explicit Section(std::string_view host = DefaultServiceHost());

    const std::shared_ptr<HttpClient>& Client() const { return _httpClient; }

protected:
    ~Section() = default;

    Section(const Section&) = default;
    Section& operator=(const Section&) = default;
    Section(Section&&) = default;
    Section& operator=(Section&&) = default;

    // Disposes the client this section holds, also when it was given one: disposing one section
    // of a facade closes the client of the whole facade. The sections that offer Dispose make
    // this public.
    void Dispose();

private:
    std::shared_ptr<HttpClient> _httpClient;
};

// A section whose requests act for the signed-in user and carry `AccessToken`. Its three
// constructors: a given client with a token, a client of its own without one, and a client of
// its own with one. None tests the token; an absent token is sent as an empty value.
//
// `AccessToken` is a plain member that every operation reads at its call, without a lock: set it
// before the section is shared between threads, or only from the thread that calls the
// operations.
class TokenSection : public Section {
public:
    // Shares `httpClient` (see Section); throws MissingArgumentException when there is none.
    TokenSection(std::optional<std::string> accessToken, std::shared_ptr<HttpClient> httpClient,
                 std::string_view host = DefaultServiceHost());
    TokenSection();  // a client of its own for the default host; token absent
    explicit TokenSection(std::optional<std::string> accessToken,
                          std::string_view host = DefaultServiceHost());

    std::optional<std::string> AccessToken;

protected:
    ~TokenSection() = default;

    TokenSection(const TokenSection&) = default;
    TokenSection& operator=(const TokenSection&) = default;
    TokenSection(TokenSection&&) = default;
    TokenSection& operator=(TokenSection&&) = default;
};

}  // namespace PlokApi
