/*
 * Builds the facade around one HTTP client that is handed to all five sections. Four of them also
 * get the token; search gets none.
 */
#include "api_client/plok_service.h"

#include "api_client/detail/request.h"
#include "api_client/errors.h"

namespace PlokApi {

namespace {

// Returns its argument by reference, so that the test can sit inside the member initialiser.
const std::optional<std::string>& TestedToken(const std::optional<std::string>& token) {
    if (!token) throw MissingArgumentException("accessToken", "accessToken can't be null");
    return token;
}

}  // namespace

// Members are initialised in the order of their declaration, so the token and client must stay
// declared ahead of the sections built from them.
PlokService::PlokService(std::optional<std::string> accessToken, std::string_view host,
                         HttpClientOptions clientOptions)
    : _acceessToken(TestedToken(accessToken)),
      httpClient(detail::NewClient(host, std::move(clientOptions))),
      _ploks(std::make_shared<PlokManager>(_acceessToken, httpClient, host)),
      _timelines(std::make_shared<TimelineManager>(_acceessToken, httpClient, host)),
      _channels(std::make_shared<ChannelManager>(_acceessToken, httpClient, host)),
      _reploks(std::make_shared<ReplokManager>(_acceessToken, httpClient, host)),
      _generalSearch(std::make_shared<SearchService>(httpClient, host)) {}

PlokService::PlokService() = default;

std::string PlokService::ApiUrlBase() {
    return ApiBaseFor(DefaultServiceHost());
}

// The empty facade has a null Timelines section, hence the test before asking it for the client.
std::shared_ptr<HttpClient> ClientOf(const IPlokService& service) {
    if (auto timelines = service.Timelines()) return timelines->Client();
    return nullptr;
}

void PlokService::Dispose() {
    if (httpClient) httpClient->Dispose();
}

}  // namespace PlokApi
