#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api_client/http_client.h"
#include "async/waiting_thread.h"

namespace PlokApi::detail {

// libcurl's process-wide set-up, done once before the first use of any of its functions.
void EnsureCurl();

// "64 MiB", "1500 bytes": a limit as a person would write it.
std::string SizeText(std::size_t bytes);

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
    std::size_t maxBodyBytes = 0;  // 0: no limit
    int redirects = 0;
    // Why a callback stopped the transfer (a limit passed, a malformed answer).
    std::exception_ptr stopReason;
    // The current answer's status and Content-Length as its header block has them.
    int announcedStatus = 0;
    std::optional<std::uint64_t> announcedLength;
    bool inBody = false;  // header lines from here on are trailers
    std::size_t trailerBytes = 0;
    std::size_t bodyBytes = 0;   // of the current answer, decoded
    bool headDelivered = false;  // receive.onHead has had the final answer's head
    std::optional<std::uint64_t> progressTotal;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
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
    void Start(Transfer* transfer);
    void Configure(Transfer* transfer);
    void Finish(Transfer* transfer, CURLcode result);
    void Complete(Transfer* transfer, CURLcode result);
    // Prepares the transfer for the redirect its answer asks for, where the rules allow one.
    bool FollowRedirect(Transfer* transfer);
    std::exception_ptr FailureOf(Transfer* transfer, CURLcode result) const;
    void Fail(Transfer* transfer, std::exception_ptr failure);
    void FailAll(std::vector<Transfer*>& incoming,
                 const std::function<std::exception_ptr()>& failure);
    void ReleaseEasy(Transfer* transfer);
    // Fails every transfer whose stop has been requested.
    void CancelStopped();
    static void Resume(Transfer* transfer);

    const HttpClientOptions _options;
    std::shared_ptr<const ExtraCertificates> _extraCertificates;
    CURLM* _multi = nullptr;

    mutable std::mutex _mutex;
    std::string _baseAddress;
    std::vector<Transfer*> _queue;
    bool _disposed = false;

    std::atomic<std::uint64_t> _connectionsOpened{0};

    // I/O thread only.
    std::unordered_set<Transfer*> _active;
    std::vector<CURL*> _idleEasy;
};

}  // namespace PlokApi::detail
