#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/channel_manager.h"
#include "api_client/http_client.h"
#include "api_client/plok_manager.h"
#include "api_client/replok_manager.h"
#include "api_client/search_service.h"
#include "api_client/service_host.h"
#include "api_client/timeline_manager.h"

namespace PlokApi {

// The facade's five sections.
class IPlokService {
public:
    virtual ~IPlokService() = default;
    virtual std::shared_ptr<PlokManager> Ploks() const = 0;
    virtual std::shared_ptr<TimelineManager> Timelines() const = 0;
    virtual std::shared_ptr<ChannelManager> Channels() const = 0;
    virtual std::shared_ptr<ReplokManager> Reploks() const = 0;
    virtual std::shared_ptr<SearchService> GeneralSearch() const = 0;
};

// The HTTP client of the facade's `Timelines` section, which in a PlokService is the one client
// that all five sections share; none when the facade has no sections. A holder of the interface
// reaches the client this way (to observe its answers, or to dispose it when the program ends)
// without knowing the facade's type.
std::shared_ptr<HttpClient> ClientOf(const IPlokService& service);

// The client for version 2 of the Plok service's web API. It owns one HTTP client, shared by its
// five sections so that they share its connections; the sections keep their own copies of the
// access token. Thread-safe in the sense of its sections: operations may overlap freely, from
// any threads. The constructor, Dispose and the destructor belong to the owner's thread; the
// sections' `AccessToken` members are read unguarded at each call (see each section).
class PlokService : public IPlokService {
public:
    // Throws MissingArgumentException ("accessToken can't be null") at once, before anything is
    // created, when the token is absent; an empty token is accepted.
    explicit PlokService(std::optional<std::string> accessToken,
                         std::string_view host = DefaultServiceHost(),
                         HttpClientOptions clientOptions = {});
    // An empty facade: no client and no sections.
    PlokService();

    // The API base for the default service host ("http://127.0.0.1:8770/api/v2/").
    static std::string ApiUrlBase();

    std::optional<std::string> ApplicationId;      // carried for the caller; nothing reads it
    std::optional<std::string> ApplicationSecret;  // carried for the caller; nothing reads it

    std::shared_ptr<PlokManager> Ploks() const override { return _ploks; }
    std::shared_ptr<TimelineManager> Timelines() const override { return _timelines; }
    std::shared_ptr<ChannelManager> Channels() const override { return _channels; }
    std::shared_ptr<ReplokManager> Reploks() const override { return _reploks; }
    std::shared_ptr<SearchService> GeneralSearch() const override { return _generalSearch; }

    // Disposes the shared client if there is one; the sections stay as they are.
    void Dispose();

    const std::shared_ptr<HttpClient>& Client() const { return httpClient; }

private:
    std::optional<std::string> _acceessToken;
    std::shared_ptr<HttpClient> httpClient;
    std::shared_ptr<PlokManager> _ploks;
    std::shared_ptr<TimelineManager> _timelines;
    std::shared_ptr<ChannelManager> _channels;
    std::shared_ptr<ReplokManager> _reploks;
    std::shared_ptr<SearchService> _generalSearch;
};

}  // namespace PlokApi
