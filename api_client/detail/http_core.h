#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api_client/http_client.h"
#include "async/thread_safety.h"
#include "async/waiting_thread.h"

namespace PlokApi::detail {

// libcurl's process-wide set-up, done once before the first use of any of its functions.
void EnsureCurl();

// "64 MiB", "1500 bytes": a limit as a person would write it.
std::string SizeText(std::size_t bytes);

// The role of a client's I/O thread (HttpCore::Run), which alone touches a transfer while it is
// queued or in flight, and the easy handles. One for every client: each reaches only its own
// transfers, from its own loop.
inline Async::ThreadRole IoThread;

// As HttpResponse::BodyText, taking the body instead of copying it where it needs no conversion.
// The text keeps the spare room the body was received with, which lets the JSON reader work on it
// in place.
std::string TakeBodyText(HttpResponse&& response);

// One request on its way. Lives in the frame of the SendAsync coroutine; while it is queued or
// in flight only the I/O thread touches it, and it resumes `continuation` when done.
struct Transfer {
    HttpRequest request;
    HttpReceiveOptions receive;
    std::string url;
    HttpResponse response;
    std::exception_ptr failure;
    std::coroutine_handle<> continuation;
    // Started where no executor was current: resumes on the thread that started it while that
    // thread waits for it (SyncWait), else on one of Async::CompletionThreads.
    bool resumeOnCompletionThread = false;
    std::shared_ptr<Async::WaitingThread> origin;
    // When the whole request, its redirects included, must be done; max() when it need not.
    std::chrono::steady_clock::time_point deadlineAt = std::chrono::steady_clock::time_point::max();

    // I/O thread only.
    std::size_t maxBodyBytes PLOK_GUARDED_BY(IoThread) = 0;  // 0: no limit
    int redirects PLOK_GUARDED_BY(IoThread) = 0;
    // Why a callback stopped the transfer (a limit passed, a malformed answer).
    std::exception_ptr stopReason PLOK_GUARDED_BY(IoThread);
    // The current answer's status and Content-Length as its header block has them.
    int announcedStatus PLOK_GUARDED_BY(IoThread) = 0;
    std::optional<std::uint64_t> announcedLength PLOK_GUARDED_BY(IoThread);
    bool inBody PLOK_GUARDED_BY(IoThread) = false;  // header lines from here on are trailers
    std::size_t trailerBytes PLOK_GUARDED_BY(IoThread) = 0;
    std::size_t bodyBytes PLOK_GUARDED_BY(IoThread) = 0;  // of the current answer, decoded
    // receive.onHead has had the final answer's head
    bool headDelivered PLOK_GUARDED_BY(IoThread) = false;
    std::optional<std::uint64_t> progressTotal PLOK_GUARDED_BY(IoThread);
    CURL* easy PLOK_GUARDED_BY(IoThread) = nullptr;
    curl_slist* headers PLOK_GUARDED_BY(IoThread) = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] PLOK_GUARDED_BY(IoThread) = {};
};

// Certificates trusted in addition to the system's (tls_trust.h).
class ExtraCertificates;

// One part of a parsed URL, "" when it has none.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0);

// What a client shares with its I/O thread: the multi handle, the queue of new transfers, the
// base address. The I/O thread holds a reference of its own, so a client destroyed from a
// continuation on that thread leaves the loop running to its clean end.
class HttpCore {
public:
    explicit HttpCore(const HttpClientOptions& options);
    ~HttpCore();
    HttpCore(const HttpCore&) = delete;
    HttpCore& operator=(const HttpCore&) = delete;

    void SetBaseAddress(std::string absoluteUrl);
    std::string BaseAddress() const;
    const HttpClientOptions& Options() const { return _options; }
    std::uint64_t ConnectionsOpened() const {
        return _connectionsOpened.load(std::memory_order_relaxed);
    }

    // Queues `transfer` for the I/O thread; false (and nothing queued) once disposed.
    bool Submit(Transfer* transfer);
    // Lets the I/O thread look at the transfers' stop requests now. Any thread.
    void Wake();
    void Dispose();
    bool IsDisposed() const;

    // The I/O thread's body; returns once disposed and every transfer has been completed.
    void Run();

private:
    void Start(Transfer* transfer) PLOK_REQUIRES(IoThread);
    void Configure(Transfer* transfer) PLOK_REQUIRES(IoThread);
    void Finish(Transfer* transfer, CURLcode result) PLOK_REQUIRES(IoThread);
    void Complete(Transfer* transfer, CURLcode result) PLOK_REQUIRES(IoThread);
    // Prepares the transfer for the redirect its answer asks for, where the rules allow one.
    bool FollowRedirect(Transfer* transfer) PLOK_REQUIRES(IoThread);
    std::exception_ptr FailureOf(Transfer* transfer, CURLcode result) const PLOK_REQUIRES(IoThread);
    void Fail(Transfer* transfer, std::exception_ptr failure);
    void FailAll(std::vector<Transfer*>& incoming,
                 const std::function<std::exception_ptr()>& failure) PLOK_REQUIRES(IoThread);
    void ReleaseEasy(Transfer* transfer) PLOK_REQUIRES(IoThread);
    // Fails every transfer whose stop has been requested.
    void CancelStopped() PLOK_REQUIRES(IoThread);
    static void Resume(Transfer* transfer);

    const HttpClientOptions _options;
    std::shared_ptr<const ExtraCertificates> _extraCertificates;
    CURLM* _multi = nullptr;

    mutable Async::Mutex _mutex;
    std::string _baseAddress PLOK_GUARDED_BY(_mutex);
    std::vector<Transfer*> _queue PLOK_GUARDED_BY(_mutex);
    bool _disposed PLOK_GUARDED_BY(_mutex) = false;

    std::atomic<std::uint64_t> _connectionsOpened{0};

    std::unordered_set<Transfer*> _active PLOK_GUARDED_BY(IoThread);
    std::vector<CURL*> _idleEasy PLOK_GUARDED_BY(IoThread);
};

}  // namespace PlokApi::detail
