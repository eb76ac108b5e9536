#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/catalogue.h"
#include "service/detail/clip_json.h"
#include "service/detail/http_util.h"
#include "service/detail/loopback_server.h"
#include "service/detail/oauth.h"
#include "service/sample_service.h"

namespace PlokSample {

namespace detail {

// One request as the routes see it.
struct Exchange {
    const httplib::Request& req;
    httplib::Response& res;
    Target target;
    QueryPairs query;
    QueryPairs form;      // the body, when it is a form
    std::string baseUrl;  // "http://HOST" as the client reached the service
    // Media answers carry their bytes in the body rather than streaming them, so that a fault
    // can cut the body short.
    bool wholeBody = false;

    // The value of `key` from the query, else from the form body.
    std::optional<std::string> Param(std::string_view key) const;
};

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

void SendJson(httplib::Response& res, int status, const Json& body);
void SendError(httplib::Response& res, int status, std::string_view error,
               std::string_view message);
const char* ReasonPhrase(int status);

}  // namespace detail

struct SampleService::Impl {
    explicit Impl(SampleServiceOptions opts);

    void Dispatch(const httplib::Request& req, httplib::Response& res);
    // Answers the request and returns the status to log, or -1 when it logged the request itself.
    int Answer(const httplib::Request& req, httplib::Response& res);
    void Route(detail::Exchange& ex);
    void Log(const LoggedRequest& entry);
    std::optional<Fault> TakeFault(const std::string& rawPath);
    void Sleep(std::chrono::milliseconds delay);
    void ScanMedia();

    // Route groups; each answers the request it owns and returns false for one it does not.
    bool RouteApi(detail::Exchange& ex);
    bool RouteOAuth(detail::Exchange& ex);
    bool RouteMedia(detail::Exchange& ex);
    bool RouteView(detail::Exchange& ex);
    bool RouteControl(detail::Exchange& ex);

    SampleServiceOptions options;
    detail::ConnectionServer server;
    std::thread thread;
    std::string host;
    int port = 0;
    bool started = false;
    std::mutex lifecycleMutex;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    mutable std::mutex catalogueMutex;
    Catalogue catalogue;
    std::uint64_t randomDraws = 0;  // under catalogueMutex; makes each random page differ

    detail::OAuthState oauth;
    // Bytes of the media files found at start, by path under the media folder.
    std::unordered_map<std::string, std::int32_t> mediaSizes;

    mutable std::mutex faultMutex;
    std::deque<Fault> faults;

    mutable std::mutex logMutex;
    std::vector<LoggedRequest> log;
};

}  // namespace PlokSample
