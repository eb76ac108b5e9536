#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/thread_safety.h"
#include "service/catalogue.h"
#include "service/detail/answer_cache.h"
#include "service/detail/clip_json.h"
#include "service/detail/http_server.h"
#include "service/detail/http_util.h"
#include "service/detail/oauth.h"
#include "service/sample_service.h"

namespace PlokSample {

namespace detail {

// The catalogue as one request sees it, start to end: edits publish a new one beside it.
struct CatalogueView {
    std::shared_ptr<const Catalogue> catalogue;
    std::uint64_t version = 0;
};

// One request as the routes see it.
struct Exchange {
    const HttpRequest& req;
    HttpResponse& res;
    Target target;
    QueryPairs query;
    QueryPairs form;  // the body, when it is a form
    CatalogueView view;
    // A fault matched the request: its answer is neither taken from the cache nor put there.
    bool faulted = false;
    // Media answers carry the whole file, ranges ignored, so that a fault can cut it short.
    bool wholeBody = false;
    // The answer's body gzip-encoded, when the answer cache holds it so.
    std::shared_ptr<const std::string> gzipped{};

    // The value of `key` from the query, else from the form body.
    std::optional<std::string> Param(std::string_view key) const;
    const Catalogue& Snapshot() const { return *view.catalogue; }
};

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// JSON answers of this many bytes or more are sent gzip-encoded to clients that offer gzip; a
// smaller one gains too little for the time.
inline constexpr std::size_t kMinGzipBytes = 1024;

// A JSON answer large enough to gain, encoded with gzip (or as given in `gzipped`) for a client
// that offers it, and marked as varying with Accept-Encoding either way. Others stay as they are.
void EncodeAnswer(const HttpRequest& req, HttpResponse& res,
                  std::shared_ptr<const std::string> gzipped);

// The gzip form to keep beside a body in the answer cache: empty for one too small to gain.
std::shared_ptr<const std::string> GzipForCache(const HttpResponse& res);

void SendJson(HttpResponse& res, int status, const Json& body);

// No JSON body that a route takes nests deeper than this; a deeper one is refused unread, so
// that no parse, copy or destruction of it can run out of stack.
inline constexpr int kMaxJsonDepth = 64;

// A request body as JSON, or why it is refused (not JSON; nested deeper than kMaxJsonDepth).
struct JsonBody {
    std::optional<Json> json;
    std::string refusal;
};
JsonBody ParseJsonBody(std::string_view text);
void SendError(HttpResponse& res, int status, std::string_view error, std::string_view message);

}  // namespace detail

struct SampleService::Impl {
    explicit Impl(SampleServiceOptions opts);

    // The server's handler: routes, applies faults, logs.
    detail::HttpReply Handle(const detail::HttpRequest& req);
    detail::Exchange MakeExchange(const detail::HttpRequest& req, detail::HttpResponse& res);
    // Routes and turns a failure of a route into a 500 answer.
    void Route(detail::Exchange& ex);
    void Log(const detail::HttpRequest& req, int status);
    void ScanMedia();

    detail::CatalogueView View() const;
    // Runs `change` on a copy of the catalogue and publishes the copy when it returns true;
    // edits run one at a time, readers go on with the catalogue they hold.
    bool Edit(const std::function<bool(Catalogue&)>& change);

    // Route groups; each answers the request it owns and returns false for one it does not.
    bool RouteApi(detail::Exchange& ex);
    bool RouteOAuth(detail::Exchange& ex);
    bool RouteMedia(detail::Exchange& ex);
    bool RouteView(detail::Exchange& ex);
    void RouteControl(detail::Exchange& ex);

    // Faults (control_routes.cpp).
    std::optional<Fault> TakeFault(const std::string& rawPath);
    detail::HttpReply FaultReply(const detail::HttpRequest& req, const Fault& fault);

    SampleServiceOptions options;
    std::string host;
    int port = 0;
    std::string publicUrl;  // what the URLs in answers start with
    Async::Mutex lifecycleMutex;
    bool started PLOK_GUARDED_BY(lifecycleMutex) = false;
    bool stopped PLOK_GUARDED_BY(lifecycleMutex) = false;

    // Never held while reading the catalogue; shared, so that the requests that only look up
    // the current one never queue behind each other.
    mutable Async::SharedMutex catalogueMutex;
    std::shared_ptr<const Catalogue> catalogue PLOK_GUARDED_BY(catalogueMutex);
    std::uint64_t catalogueVersion PLOK_GUARDED_BY(catalogueMutex) = 1;
    // Held for the whole of an edit, so that edits run one at a time.
    Async::Mutex editMutex;
    std::atomic<std::uint64_t> randomDraws{0};  // makes each random page differ
    detail::AnswerCache answers;

    detail::OAuthState oauth;
    // Bytes of the media files found at start, by path under the media folder.
    std::unordered_map<std::string, std::int32_t> mediaSizes;

    mutable Async::Mutex faultMutex;
    std::deque<Fault> faults PLOK_GUARDED_BY(faultMutex);
    // faults.size(), readable without the lock: a request finds no fault without queueing.
    std::atomic<std::size_t> faultCount{0};

    mutable Async::Mutex logMutex;
    std::deque<LoggedRequest> log PLOK_GUARDED_BY(logMutex);
    // Every request logged so far, also those that the log no longer holds.
    std::uint64_t loggedCount PLOK_GUARDED_BY(logMutex) = 0;
    mutable std::condition_variable logged;

    // Last, so that it stops before anything that its threads use goes away.
    std::unique_ptr<detail::HttpServer> server;
};

}  // namespace PlokSample
