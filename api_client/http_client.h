#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "async/task.h"
#include "async/thread_safety.h"

namespace PlokApi {

namespace detail {
class HttpCore;
}

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    // Absolute, or relative to the client's base address.
    std::string url;
    // Absent: no body. Present, even empty: sent with its Content-Length.
    std::optional<std::string> body;
    // Sent as Content-Type when present.
    std::optional<std::string> contentType;
    // Sent as they are ("Range", "bytes=100-"); the client adds none of its own beyond the
    // content type, the user agent and the encodings it takes. Authorization, Cookie and
    // Proxy-Authorization go only to the origin asked, never along a redirect to another.
    std::vector<HttpHeader> headers = {};
};

struct HttpResponse {
    int status = 0;
    // As the final answer's status line has it, or where it has none (HTTP/2 never does) the
    // standard phrase for the status ("Not Found"); empty for a status without one.
    std::string reasonPhrase;
    // The final answer's headers, in arrival order (no redirect or 1xx answer).
    std::vector<HttpHeader> headers;
    std::string body;
    // The body limit the answer was received under (0: none), which BodyText keeps to as well.
    std::size_t maxBodyBytes = 0;

    // The first header of that name, compared without letter case.
    std::optional<std::string> Header(std::string_view name) const;
    // The body as UTF-8, read in the charset that Content-Type names (UTF-8 when it names none).
    // Throws TransportException for an unknown charset, bytes invalid in it, or text that the
    // conversion makes larger than `maxBodyBytes`.
    std::string BodyText() const;
};

// Every request is bounded: in time (connect time-out, stall rule, overall deadline), in size (the
// body, counted after decompression) and in where it may be redirected. The defaults are what a
// user of a video service expects: a page or a clip arrives well within a minute.
struct HttpClientOptions {
    std::chrono::milliseconds connectTimeout{10000};
    // A transfer slower than stallBytesPerSecond for stallTime is aborted; 0 s disables this.
    std::chrono::seconds stallTime{30};
    long stallBytesPerSecond = 1;
    // The whole request, redirects included, from start to the last byte of the answer; 0: none.
    std::chrono::milliseconds deadline{60000};
    // The largest body taken, after decompression; a larger one fails the request. 0: no limit.
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // Redirects followed (301, 302, 303, 307, 308), never from https to http, and never with a
    // request body to another origin; a redirect not followed is the final answer.
    int maxRedirects = 5;
    bool verifyTls = true;
    // A PEM bundle of certificates trusted for https in addition to the system's; empty: none.
    std::string caFile;
    // 0: as many connections to one host as requests in flight.
    long maxConnectionsPerHost = 0;
    // Sent as User-Agent with every request.
    std::string userAgent = DefaultUserAgent();

    // "PlokApi/" and the library's version.
    static std::string DefaultUserAgent();
};

// For a caller that takes the body as it arrives rather than whole at the end (a download into
// a file, a player that reads as it plays), watches it come, bounds it otherwise than the client
// does, or may give up on it. The callbacks run on the client's I/O thread: they must be quick
// and must not wait for the request; one that throws fails the request with a
// TransportException that carries its message.
struct HttpReceiveOptions {
    // The final answer's status, reason phrase and headers, once its header block is complete
    // and before any of its body (a redirect that is not followed is the final answer, too).
    std::function<void(const HttpResponse& head)> onHead;
    // The final answer's body, decoded, piece by piece in order; HttpResponse::body then stays
    // empty. The body limit counts what is handed over.
    std::function<void(std::string_view piece)> onBody;
    // After each piece of the final answer's body: the bytes so far, and the whole where the
    // answer announced its length and sends it unencoded.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> onProgress;
    // The largest body taken, instead of HttpClientOptions::maxBodyBytes (0: no limit).
    std::optional<std::size_t> maxBodyBytes;
    // A stop request ends the request where it stands: its task fails with CancelledException.
    std::stop_token stopToken;
};

// One connection pool (a libcurl multi handle) driven by one I/O thread of its own: any number
// of concurrent requests, keep-alive connections reused by every request of the client. Hold it
// as std::shared_ptr so that sections can share it. Every member is safe to call from any thread,
// also from a continuation running on the I/O thread, and so is dropping the last reference.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();  // disposes
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetBaseAddress(std::string absoluteUrl);
    std::string BaseAddress() const;

    // RFC 3986 reference resolution against the base address. An absolute reference stays as it
    // is. Throws TransportException for a relative reference without a base, or a malformed URL.
    std::string Resolve(std::string_view reference) const;

    // Hot: the request is under way when this returns; never throws at the call. The task fails
    // with TransportException (libcurl's message, or which limit of the options was passed and
    // its value; an answer whose Content-Length is malformed, conflicting or not met) or, once
    // disposed, DisposedClientException. gzip and deflate are offered and decoded. The awaiting
    // coroutine resumes through the executor current where it awaited; where there was none, on
    // the thread that started the request if that thread is then idle in Async::SyncWait, else
    // on one of the client library's completion threads (never on the I/O thread, whose loop it
    // would hold up).
    Async::Task<HttpResponse> SendAsync(HttpRequest request);
    // The same, received as `receive` asks; CancelledException after a stop request.
    Async::Task<HttpResponse> SendAsync(HttpRequest request, HttpReceiveOptions receive);

    // The connections this client has opened so far (over TLS, one handshake each): how well it
    // reuses them. Any thread.
    std::uint64_t ConnectionsOpened() const;

    // Called with the final answer of every later exchange that gets one (not for a transport
    // failure), before its task completes, on whichever thread finishes the exchange: for a
    // program that watches what its service answers. The library itself logs nothing. Empty
    // removes it.
    using AnswerObserver = std::function<void(const HttpResponse&)>;
    void ObserveAnswers(AnswerObserver observer);

    // Fails every later request and every request in flight with DisposedClientException.
    // Idempotent; does not wait for the I/O thread. The object stays valid.
    void Dispose();
    bool IsDisposed() const;

private:
    std::shared_ptr<detail::HttpCore> _core;
    std::thread _ioThread;
    Async::Mutex _observerMutex;
    std::shared_ptr<const AnswerObserver> _observer PLOK_GUARDED_BY(_observerMutex);
};

// RFC 3986 percent-encoding of UTF-8 bytes: unreserved characters (A-Z a-z 0-9 - . _ ~) stay,
// everything else becomes %XX in upper-case hex ("/" is %2F, a space %20).
std::string PercentEncode(std::string_view text);
// The same for form values (application/x-www-form-urlencoded): a space is "+", "+" is %2B.
std::string FormEncode(std::string_view text);

}  // namespace PlokApi
