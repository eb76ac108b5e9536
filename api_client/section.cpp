/*
 * Settles at construction which HTTP client a section uses: a given one, or a new one for the
 * host. The token constructors delegate that choice to the base and add only the token.
 */
#include "api_client/section.h"

#include "api_client/detail/request.h"

namespace PlokApi {

Section::Section(std::shared_ptr<HttpClient> httpClient, std::string_view host)
    : _httpClient(detail::SharedClient(std::move(httpClient), host)) {}

Section::Section(std::string_view host) : _httpClient(detail::NewClient(host)) {}

void Section::Dispose() {
    // The pointer is empty once a section has been moved from. It is not reset here, so the
    // section goes on holding the disposed client.
    if (_httpClient) _httpClient->Dispose();
}

TokenSection::TokenSection(std::optional<std::string> accessToken,
                           std::shared_ptr<HttpClient> httpClient, std::string_view host)
    : Section(std::move(httpClient), host), AccessToken(std::move(accessToken)) {}

TokenSection::TokenSection() = default;

TokenSection::TokenSection(std::optional<std::string> accessToken, std::string_view host)
    : Section(host), AccessToken(std::move(accessToken)) {}

}  // namespace PlokApi
