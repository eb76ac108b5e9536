#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/catalogue.h"
#include "service/fault.h"

namespace PlokSample {

// One request as the service answered it. `target` is the raw request target with the values of
// client_secret, code, access_token and code_verifier replaced by "REDACTED". `status` is the
// status sent, 0 when the connection was dropped on purpose.
struct LoggedRequest {
    std::string method;
    std::string target;
    int status = 0;
};

struct SampleServiceOptions {
    // Loopback only: "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT"; port 0 picks a free one.
    std::string listen = "127.0.0.1:0";
    // Where video/, audio/ and images/ live; empty or missing: media routes answer 404.
    std::filesystem::path mediaDir;
    std::uint32_t seed = Catalogue::kDefaultSeed;
    // The one registered application. An empty secret is replaced by a random one at
    // construction (read it back with ApplicationSecret()).
    std::string applicationId = "plok-sample-app";
    std::string applicationSecret;
    std::string applicationName = "Plok Sample App";
    // Approve every authorisation request at once, without showing the approval page.
    bool autoApprove = false;
    std::chrono::seconds codeLifetime{600};
    std::chrono::seconds tokenLifetime{7200};
    // The address that the URLs in answers (media, share links) name, for a service reached
    // through a proxy: "http://HOST[:PORT]" or "https://...", no path. Empty: the listening
    // address. Never the Host header, which any client may set.
    std::string publicUrl;
    // Server threads; 0 picks one per core, from 2 up to 8. Idle and slow peers hold none.
    int threads = 0;
    // Connections past this many get a 503 and are closed.
    std::size_t maxConnections = 256;
    // Whole, not per read: a request's head must arrive within headDeadline of the connection's
    // being ready for it (an idle kept-alive connection is closed then), its body within
    // bodyDeadline after the head.
    std::chrono::milliseconds headDeadline{10000};
    std::chrono::milliseconds bodyDeadline{10000};
    // Requests() keeps the last this many, 0 none; a logged target is cut at 2 KB (on a
    // character boundary, bytes that are not UTF-8 replaced by U+FFFD).
    std::size_t requestLogCapacity = 1000;
    // The test controls over HTTP under /_control/ (faults, the request log). Any process on
    // the machine could use them, so they exist only when asked for (tests, `--control`);
    // otherwise those paths are unknown routes. AddFault() and Requests() work either way.
    bool controlRoutes = false;
    // Called once per request on a server thread, just before its answer is sent (so a client
    // that has its answer finds the request logged); must not call Stop().
    std::function<void(const LoggedRequest&)> onRequest;
};

// The sample Plok service: the web API v2 under /api/v2/, OAuth under /oauth/, media files under
// /media/ and, when asked for, test controls under /_control/, on a loopback address. All members
// are thread-safe.
class SampleService {
public:
    explicit SampleService(SampleServiceOptions options = {});
    ~SampleService();  // stops the service
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;

    // Binds and returns once the service accepts connections. Throws std::runtime_error for an
    // address that is not loopback or that cannot be bound, an invalid public URL, or when
    // started before.
    void Start();
    // Stops accepting, finishes the answers in flight and joins the server threads. Idempotent.
    void Stop();

    int Port() const;              // the bound port, after Start()
    std::string HostPort() const;  // "127.0.0.1:PORT"
    std::string BaseUrl() const;   // "http://127.0.0.1:PORT"
    // What the URLs in answers start with: the public URL, else BaseUrl(). After Start().
    std::string PublicUrl() const;

    const std::string& ApplicationId() const;
    const std::string& ApplicationSecret() const;

    // A valid access token, as if the user had approved the application for `scope`.
    std::string IssueToken(const std::string& scope = "logged_in");

    // Faults apply in the order they were added: a request takes the first whose prefix matches
    // and which has requests left. A delay is cut to kMaxFaultDelay.
    void AddFault(Fault fault);
    void ClearFaults();

    // The requests so far, in the order answered: the last requestLogCapacity of them.
    std::vector<LoggedRequest> Requests() const;
    // Waits until the log holds a request that `matches` (one logged before the call counts),
    // for at most `limit`; true when it does. `matches` runs under the log's lock, so it must not
    // call the service. With requestLogCapacity 0 nothing is ever found.
    bool AwaitRequest(const std::function<bool(const LoggedRequest&)>& matches,
                      std::chrono::milliseconds limit) const;
    void ClearRequests();

    // A copy of the catalogue as it stands now, edits and re-posts included.
    Catalogue CatalogueSnapshot() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// Whether `url` may be a public URL: http or https, a host name or address with an optional
// port, and no path, query or fragment (one trailing "/" is allowed and dropped).
bool IsValidPublicUrl(std::string_view url);

// The media folder a service started without one should use: $PLOK_MEDIA_DIR; else, for an
// installed program (PREFIX/bin/...), PREFIX/share/plok/media when it exists; else media/ in the
// first folder above the running program that holds scripts/gen_media (the source tree, for
// build/bin/...); else $XDG_DATA_HOME/plok/media (~/.local/share/plok/media), which may not
// exist yet (plok-gen-media DIR makes the pool). Empty only without HOME.
std::filesystem::path DefaultMediaDir();

}  // namespace PlokSample
