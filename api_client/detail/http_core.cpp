#include "api_client/detail/http_core.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "api_client/detail/ascii.h"
#include "api_client/detail/read_padding.h"
#include "api_client/detail/reason_phrase.h"
#include "api_client/detail/redirect_policy.h"
#include "api_client/detail/tls_trust.h"
#include "api_client/errors.h"
#include "async/completion_threads.h"

namespace PlokApi::detail {

namespace {

// Idle easy handles kept for reuse; beyond this many they are freed. Connections live in the
// multi handle either way.
constexpr std::size_t kIdleEasyHandles = 64;
constexpr long kReceiveBuffer = 128 * 1024;
constexpr long kIdleConnections = 128;
// curl_multi_poll waits at most this long, less when libcurl has a time-out due sooner.
constexpr int kPollMilliseconds = 1000;
// A body up to this announced length is received into one buffer; a larger one grows as it
// arrives, so that a false length cannot make the client set aside memory it never fills.
constexpr std::size_t kReserveLimit = std::size_t{16} << 20;
// A body always keeps this much spare room, for the JSON reader (see TakeBodyText).
constexpr std::size_t kBodyPadding = kReadPadding;
// The trailer lines after a chunked body: nothing here reads them, and libcurl's own limit on
// the size of the headers does not count them.
constexpr std::size_t kTrailerLimit = std::size_t{64} << 10;

// libcurl's detail may quote what the server sent.
std::string CurlMessage(CURLcode code, const char* errorBuffer) {
    std::string message = curl_easy_strerror(code);
    std::string_view detail(errorBuffer);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.remove_suffix(1);
    }
    if (!detail.empty() && detail != message) {
        message += ": ";
        message += PrintableText(detail);
    }
    return message;
}

std::string DurationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

std::string DeadlineMessage(std::chrono::milliseconds deadline) {
    return "The request did not complete within its deadline of " + DurationText(deadline);
}

std::exception_ptr BodyTooLarge(std::size_t limit) {
    return std::make_exception_ptr(
        TransportException("The answer's body is larger than the limit of " + SizeText(limit)));
}

// A Content-Length value: digits, or a list of equal ones ("42, 42", which a proxy that joins
// header lines makes). Anything else, or a length that no 64-bit count holds, is none.
std::optional<std::uint64_t> ParseContentLength(std::string_view value) {
    std::optional<std::uint64_t> length;
    while (true) {
        size_t comma = value.find(',');
        const std::optional<std::uint64_t> parsed =
            ParseNumber<std::uint64_t>(TrimBlanks(value.substr(0, comma)));
        if (!parsed || (length && *length != *parsed)) return std::nullopt;
        length = parsed;
        if (comma == std::string_view::npos) return length;
        value.remove_prefix(comma + 1);
    }
}

// Whether the answer with this status to this request carries a body at all.
bool AnswerHasBody(const Transfer& transfer) PLOK_REQUIRES(IoThread) {
    const int status = transfer.announcedStatus;
    return transfer.request.method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

// Checks the answer's Content-Length as it arrives: a length the body cannot match, or one past
// the body limit, ends the transfer before the body comes. Returns false to stop the transfer.
bool NoteContentLength(Transfer& transfer, const HttpHeader& header) PLOK_REQUIRES(IoThread) {
    const std::size_t maxBodyBytes = transfer.maxBodyBytes;
    if (!EqualsIgnoringCase(header.name, "content-length")) return true;
    std::optional<std::uint64_t> length = ParseContentLength(header.value);
    if (!length) {
        transfer.stopReason = std::make_exception_ptr(
            TransportException("The answer's Content-Length is not a length: \"" +
                               PrintableText(header.value) + "\""));
        return false;
    }
    if (transfer.announcedLength && *transfer.announcedLength != *length) {
        transfer.stopReason = std::make_exception_ptr(TransportException(
            "The answer has conflicting Content-Length headers (" +
            std::to_string(*transfer.announcedLength) + " and " + std::to_string(*length) + ")"));
        return false;
    }
    transfer.announcedLength = length;
    if (maxBodyBytes > 0 && *length > maxBodyBytes && AnswerHasBody(transfer)) {
        transfer.stopReason = BodyTooLarge(maxBodyBytes);
        return false;
    }
    return true;
}

// Whether the caller takes the final answer as it arrives (HttpReceiveOptions).
bool Streamed(const Transfer& transfer) {
    const HttpReceiveOptions& receive = transfer.receive;
    return receive.onHead || receive.onBody || receive.onProgress;
}

// Runs one of the caller's callbacks; false, with the reason kept, when it throws.
template <class Callback>
bool CallReceiver(Transfer& transfer, const Callback& callback) noexcept PLOK_REQUIRES(IoThread) {
    try {
        callback();
        return true;
    } catch (const std::exception& failure) {
        transfer.stopReason = std::make_exception_ptr(TransportException(failure.what()));
    } catch (...) {
        transfer.stopReason = std::make_exception_ptr(
            TransportException("The receiver of the answer failed in an unknown way"));
    }
    return false;
}

// Hands the final answer's head to the caller, before its body.
bool DeliverHead(Transfer& transfer) noexcept PLOK_REQUIRES(IoThread) {
    transfer.headDelivered = true;
    HttpResponse& response = transfer.response;
    response.status = transfer.announcedStatus;
    try {
        if (response.reasonPhrase.empty()) {
            response.reasonPhrase = std::string(StandardReasonPhrase(response.status));
        }
        const std::optional<std::string> encoding = response.Header("Content-Encoding");
        if (!encoding || EqualsIgnoringCase(TrimBlanks(*encoding), "identity")) {
            transfer.progressTotal = transfer.announcedLength;
        }
    } catch (...) {
        transfer.stopReason = std::make_exception_ptr(
            TransportException("Out of memory while receiving the answer's headers"));
        return false;
    }
    if (!transfer.receive.onHead) return true;
    return CallReceiver(transfer, [&] { transfer.receive.onHead(response); });
}

// Hands a piece of the final answer's body to the caller, and how far it has come.
bool DeliverBody(Transfer& transfer, std::string_view piece) noexcept PLOK_REQUIRES(IoThread) {
    const HttpReceiveOptions& receive = transfer.receive;
    if (receive.onBody && !CallReceiver(transfer, [&] { receive.onBody(piece); })) return false;
    if (!receive.onProgress) return true;
    // Read here: the callback runs where the analysis cannot see the I/O thread.
    const std::size_t received = transfer.bodyBytes;
    const std::optional<std::uint64_t> total = transfer.progressTotal;
    return CallReceiver(transfer, [&] { receive.onProgress(received, total); });
}

// libcurl hands over every header line of every answer, 1xx answers included; each status line
// starts a new answer, so only the last one's survive. Returning anything but the line's length
// stops the transfer: nothing may be thrown through libcurl.
size_t OnHeader(char* data, size_t size, size_t count, void* userData) noexcept {
    IoThread.Assume();  // called from curl_multi_perform in Run
    Transfer* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    try {
        HttpResponse* response = &transfer->response;
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (transfer->inBody) {
            // A trailer of a chunked body: not one of the answer's headers.
            transfer->trailerBytes += length;
            if (transfer->trailerBytes > kTrailerLimit) {
                transfer->stopReason = std::make_exception_ptr(
                    TransportException("The answer's trailers are larger than the limit of " +
                                       SizeText(kTrailerLimit)));
                return 0;
            }
        } else if (line.starts_with("HTTP/")) {
            transfer->announcedLength.reset();
            transfer->announcedStatus = 0;
            response->headers.clear();
            response->reasonPhrase.clear();
            // "HTTP/1.1 404 Not Found": the phrase is everything after the code and one blank.
            size_t codeStart = line.find(' ');
            if (codeStart != std::string_view::npos) {
                std::string_view code = line.substr(codeStart + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), transfer->announcedStatus);
                size_t phraseStart = line.find(' ', codeStart + 1);
                if (phraseStart != std::string_view::npos) {
                    response->reasonPhrase = std::string(line.substr(phraseStart + 1));
                }
            }
        } else if (line.empty()) {
            // End of one answer's header block; after the final answer's, only trailers come.
            if (transfer->announcedStatus >= 200) {
                transfer->inBody = true;
                // Whether a redirect's answer is the final one is only known once it is whole.
                if (Streamed(*transfer) && !IsRedirectStatus(transfer->announcedStatus) &&
                    !DeliverHead(*transfer)) {
                    return 0;
                }
            }
        } else if ((line.front() == ' ' || line.front() == '\t') && !response->headers.empty()) {
            // An obsolete folded continuation of the previous header.
            std::string& value = response->headers.back().value;
            value += ' ';
            value += TrimBlanks(line);
        } else {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                response->headers.push_back(
                    HttpHeader{std::string(line.substr(0, colon)),
                               std::string(TrimBlanks(line.substr(colon + 1)))});
                if (!NoteContentLength(*transfer, response->headers.back())) return 0;
            }
        }
        return length;
    } catch (...) {
        transfer->stopReason = std::make_exception_ptr(
            TransportException("Out of memory while receiving the answer's headers"));
        return 0;
    }
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) noexcept {
    IoThread.Assume();  // called from curl_multi_perform in Run
    Transfer* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    std::string& body = transfer->response.body;
    const std::size_t limit = transfer->maxBodyBytes;
    transfer->inBody = true;
    if (limit > 0 && length > limit - transfer->bodyBytes) {
        transfer->stopReason = BodyTooLarge(limit);
        return 0;
    }
    transfer->bodyBytes += length;
    if (transfer->headDelivered && transfer->receive.onBody) {
        return DeliverBody(*transfer, std::string_view(data, length)) ? length : 0;
    }
    try {
        if (body.empty() && transfer->announcedLength && *transfer->announcedLength > 0 &&
            *transfer->announcedLength <= kReserveLimit) {
            body.reserve(static_cast<size_t>(*transfer->announcedLength) + kBodyPadding);
        }
        const size_t needed = body.size() + length + kBodyPadding;
        if (body.capacity() < needed) {
            // Doubling, but never past what the limit lets the body reach.
            size_t grown = std::max(needed, body.capacity() * 2);
            if (limit > 0) grown = std::min(grown, std::max(needed, limit + kBodyPadding));
            body.reserve(grown);
        }
        body.append(data, length);
    } catch (...) {
        transfer->stopReason = std::make_exception_ptr(TransportException(
            "Out of memory while receiving a body of " + SizeText(body.size() + length)));
        return 0;
    }
    if (transfer->headDelivered && !DeliverBody(*transfer, {})) return 0;
    return length;
}

}  // namespace

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    constexpr std::size_t kKiB = std::size_t{1} << 10;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void EnsureCurl() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }();
    if (!initialised) throw TransportException("libcurl could not be initialised");
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

HttpCore::HttpCore(const HttpClientOptions& options) : _options(options) {
    EnsureCurl();
    if (!_options.caFile.empty()) {
        _extraCertificates = std::make_shared<const ExtraCertificates>(_options.caFile);
    }
    _multi = curl_multi_init();
    if (_multi == nullptr) throw TransportException("libcurl could not create a multi handle");
    // libcurl sizes its cache of idle connections by the transfers running at the moment, so a
    // burst that ends would close the connections it opened; keep a fixed number instead.
    curl_multi_setopt(_multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
    if (_options.maxConnectionsPerHost > 0) {
        curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS, _options.maxConnectionsPerHost);
    }
}

HttpCore::~HttpCore() {
    // Run has returned by now (or never started): nothing is in flight.
    for (CURL* easy : _idleEasy) curl_easy_cleanup(easy);
    curl_multi_cleanup(_multi);
}

void HttpCore::SetBaseAddress(std::string absoluteUrl) {
    Async::MutexLock lock(_mutex);
    _baseAddress = std::move(absoluteUrl);
}

std::string HttpCore::BaseAddress() const {
    Async::MutexLock lock(_mutex);
    return _baseAddress;
}

bool HttpCore::Submit(Transfer* transfer) {
    if (_options.deadline.count() > 0) {
        transfer->deadlineAt = std::chrono::steady_clock::now() + _options.deadline;
    }
    Async::MutexLock lock(_mutex);
    if (_disposed) return false;
    _queue.push_back(transfer);
    // Under the lock: the I/O thread frees the multi handle only after it has seen _disposed.
    curl_multi_wakeup(_multi);
    return true;
}

void HttpCore::Wake() {
    Async::MutexLock lock(_mutex);
    curl_multi_wakeup(_multi);
}

void HttpCore::Dispose() {
    Async::MutexLock lock(_mutex);
    if (_disposed) return;
    _disposed = true;
    curl_multi_wakeup(_multi);
}

bool HttpCore::IsDisposed() const {
    Async::MutexLock lock(_mutex);
    return _disposed;
}

void HttpCore::Run() {
    IoThread.Assume();
    std::vector<Transfer*> incoming;
    for (;;) {
        bool disposed;
        {
            Async::MutexLock lock(_mutex);
            incoming.swap(_queue);
            disposed = _disposed;
        }
        if (disposed) {
            FailAll(incoming, [] { return std::make_exception_ptr(DisposedClientException()); });
            return;
        }
        for (Transfer* transfer : incoming) Start(transfer);
        incoming.clear();

        int running = 0;
        CURLMcode code = curl_multi_perform(_multi, &running);
        if (code == CURLM_OK) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                // The message dies with curl_multi_remove_handle: copy what Finish needs.
                CURL* easy = message->easy_handle;
                CURLcode result = message->data.result;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
                Finish(transfer, result);
            }
            CancelStopped();
            code = curl_multi_poll(_multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
        if (code != CURLM_OK) {
            // The multi handle is broken (out of memory, say): the client cannot go on.
            {
                Async::MutexLock lock(_mutex);
                _disposed = true;
                incoming.swap(_queue);
            }
            FailAll(incoming, [code] {
                return std::make_exception_ptr(TransportException(curl_multi_strerror(code)));
            });
            return;
        }
    }
}

// A failure for a transfer, in an exception object of its own, made before the hand-over.
// make_exception_ptr copies its argument, and the copy shares the message's buffer with it; made
// inside the call that resumes the awaiting coroutine, the argument would die on this thread
// while that coroutine already reads the message on another.
namespace {
std::exception_ptr TransportFailure(const std::string& message) {
    return std::make_exception_ptr(TransportException(message));
}
std::exception_ptr Cancelled() {
    return std::make_exception_ptr(CancelledException());
}
}  // namespace

// Nothing may escape the I/O thread: whatever goes wrong while a transfer is set up fails that
// transfer alone. The exception being handled here is destroyed on this thread, so the transfer
// gets a new one.
void HttpCore::Start(Transfer* transfer) {
    if (transfer->receive.stopToken.stop_requested()) {
        Fail(transfer, Cancelled());
        return;
    }
    try {
        Configure(transfer);
    } catch (const TransportException& failure) {
        ReleaseEasy(transfer);
        Fail(transfer, TransportFailure(failure.what()));
    } catch (const std::exception& failure) {
        ReleaseEasy(transfer);
        Fail(transfer,
             TransportFailure(std::string("The request could not be started: ") + failure.what()));
    }
}

void HttpCore::Configure(Transfer* transfer) {
    if (_extraCertificates && !_extraCertificates->Failure().empty()) {
        throw TransportException(_extraCertificates->Failure());
    }
    long timeoutMs = 0;
    if (transfer->deadlineAt != std::chrono::steady_clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            transfer->deadlineAt - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw TransportException(DeadlineMessage(_options.deadline));
        timeoutMs = static_cast<long>(left.count());
    }

    CURL* easy = nullptr;
    if (!_idleEasy.empty()) {
        easy = _idleEasy.back();
        _idleEasy.pop_back();
    } else {
        easy = curl_easy_init();
        if (easy == nullptr) throw TransportException("libcurl could not create an easy handle");
    }
    transfer->easy = easy;
    transfer->maxBodyBytes = transfer->receive.maxBodyBytes.value_or(_options.maxBodyBytes);
    transfer->stopReason = nullptr;
    transfer->announcedLength.reset();
    transfer->announcedStatus = 0;
    transfer->inBody = false;
    transfer->trailerBytes = 0;
    transfer->bodyBytes = 0;
    transfer->headDelivered = false;
    transfer->progressTotal.reset();
    const HttpRequest& request = transfer->request;

    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, by FollowRedirect's rules, not by libcurl's.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(_options.connectTimeout.count()));
    if (timeoutMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (_options.stallTime.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(_options.stallTime.count()));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, _options.stallBytesPerSecond);
    }
    const long verify = _options.verifyTls ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (_extraCertificates) {
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ExtraCertificates::AddToContext) !=
            CURLE_OK) {
            throw TransportException(
                "This libcurl cannot trust a CA file in addition to the system's");
        }
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, _extraCertificates.get());
    }
    // Over TLS a request that could share a connection being set up waits for its handshake to
    // tell whether the server multiplexes (HTTP/2), rather than open a connection of its own.
    // Plain http never multiplexes here, and waiting would hold a burst behind its first answer.
    const bool tls = StartsWithIgnoringCase(transfer->url, "https://");
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, tls ? 1L : 0L);
    // Decoded before the body callback sees it, so the body limit counts decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, _options.userAgent.c_str());
    // A page is about 100 KB: read it in a few large pieces, not many of 16 KB.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    // A proxy's answer to CONNECT is no part of the answer: the header block that ends it would
    // read as the final one.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);

    const std::string& method = request.method;
    const bool hasBody = request.body.has_value();
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (hasBody || method == "POST") {
            static const char kEmpty[] = "";
            const char* data = hasBody ? request.body->data() : kEmpty;
            const curl_off_t size = hasBody ? static_cast<curl_off_t>(request.body->size()) : 0;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
        }
    }

    // libcurl would add a form Content-Type to any body and "Expect: 100-continue" to a large
    // one; the only header of our own is the body's real content type.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    if (headers != nullptr) {
        std::string contentType =
            request.contentType ? "Content-Type: " + *request.contentType : "Content-Type:";
        curl_slist* extended = curl_slist_append(headers, contentType.c_str());
        for (const HttpHeader& header : request.headers) {
            if (extended == nullptr) break;
            // "Name:" would remove a header of libcurl's own; "Name;" sends it empty.
            const std::string line =
                header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            extended = curl_slist_append(headers, line.c_str());
        }
        if (extended == nullptr) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
    }
    if (headers == nullptr) throw TransportException("Out of memory");
    transfer->headers = headers;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLMcode added = curl_multi_add_handle(_multi, easy);
    if (added != CURLM_OK) throw TransportException(curl_multi_strerror(added));
    _active.insert(transfer);
}

void HttpCore::Finish(Transfer* transfer, CURLcode result) {
    curl_multi_remove_handle(_multi, transfer->easy);
    _active.erase(transfer);
    try {
        Complete(transfer, result);
    } catch (const std::exception& failure) {
        ReleaseEasy(transfer);
        Fail(transfer, TransportFailure(failure.what()));
    }
}

void HttpCore::Complete(Transfer* transfer, CURLcode result) {
    long connects = 0;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
        _connectionsOpened.fetch_add(static_cast<std::uint64_t>(connects),
                                     std::memory_order_relaxed);
    }
    if (result != CURLE_OK) {
        transfer->failure = FailureOf(transfer, result);
        ReleaseEasy(transfer);
        Resume(transfer);
        return;
    }
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->response.status = static_cast<int>(status);
    if (FollowRedirect(transfer)) {
        ReleaseEasy(transfer);
        transfer->response = HttpResponse();
        Start(transfer);
        return;
    }
    if (transfer->response.reasonPhrase.empty()) {
        transfer->response.reasonPhrase =
            std::string(StandardReasonPhrase(transfer->response.status));
    }
    transfer->response.maxBodyBytes = transfer->maxBodyBytes;
    if (Streamed(*transfer) && !transfer->headDelivered) {
        // A redirect not followed, whose body was held until that was known.
        transfer->announcedStatus = transfer->response.status;
        std::string body = std::move(transfer->response.body);
        transfer->response.body.clear();
        if (!DeliverHead(*transfer) ||
            (transfer->receive.onBody && !body.empty() && !DeliverBody(*transfer, body))) {
            transfer->failure = transfer->stopReason;
        } else if (!transfer->receive.onBody) {
            transfer->response.body = std::move(body);
        }
    }
    ReleaseEasy(transfer);
    Resume(transfer);
}

std::exception_ptr HttpCore::FailureOf(Transfer* transfer, CURLcode result) const {
    if (transfer->stopReason) return transfer->stopReason;
    // libcurl's clock rounds to milliseconds and started a moment after the deadline was set.
    constexpr std::chrono::milliseconds kClockSlack{25};
    if (result == CURLE_OPERATION_TIMEDOUT &&
        std::chrono::steady_clock::now() + kClockSlack >= transfer->deadlineAt) {
        return std::make_exception_ptr(TransportException(DeadlineMessage(_options.deadline)));
    }
    return std::make_exception_ptr(TransportException(CurlMessage(result, transfer->errorBuffer)));
}

bool HttpCore::FollowRedirect(Transfer* transfer) {
    const int status = transfer->response.status;
    if (!IsRedirectStatus(status)) return false;
    if (transfer->redirects >= _options.maxRedirects) return false;
    char* location = nullptr;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
        return false;
    }
    if (!PrepareRedirect(status, location, transfer->url, transfer->request)) return false;
    ++transfer->redirects;
    return true;
}

void HttpCore::Fail(Transfer* transfer, std::exception_ptr failure) {
    transfer->failure = std::move(failure);
    Resume(transfer);
}

void HttpCore::Resume(Transfer* transfer) {
    // Last touch of the transfer: resuming may free it along with its coroutine frame.
    if (transfer->resumeOnCompletionThread) {
        // The starter waiting for it takes it: no hand-over to a third thread, and the records
        // are made on the thread that will free them.
        // (A copy: the transfer may be gone as soon as the continuation is posted.)
        std::shared_ptr<Async::WaitingThread> origin = transfer->origin;
        if (origin && origin->Finished() && origin->TryPost(transfer->continuation)) return;
        try {
            Async::CompletionThreads::Shared().Post(transfer->continuation);
            return;
        } catch (...) {
            // No memory to queue it: it runs here instead, late but not lost.
        }
    }
    transfer->continuation.resume();
}

void HttpCore::FailAll(std::vector<Transfer*>& incoming,
                       const std::function<std::exception_ptr()>& failure) {
    std::vector<Transfer*> all(incoming.begin(), incoming.end());
    incoming.clear();
    for (Transfer* transfer : _active) {
        curl_multi_remove_handle(_multi, transfer->easy);
        ReleaseEasy(transfer);
        all.push_back(transfer);
    }
    _active.clear();
    // One exception object each: the awaiting coroutines may catch them on different threads.
    for (Transfer* transfer : all) Fail(transfer, failure());
}

void HttpCore::CancelStopped() {
    std::vector<Transfer*> stopped;
    for (Transfer* transfer : _active) {
        if (transfer->receive.stopToken.stop_requested()) stopped.push_back(transfer);
    }
    for (Transfer* transfer : stopped) {
        curl_multi_remove_handle(_multi, transfer->easy);
        _active.erase(transfer);
        ReleaseEasy(transfer);
        Fail(transfer, Cancelled());
    }
}

void HttpCore::ReleaseEasy(Transfer* transfer) {
    if (transfer->headers != nullptr) {
        curl_slist_free_all(transfer->headers);
        transfer->headers = nullptr;
    }
    if (transfer->easy == nullptr) return;
    if (_idleEasy.size() < kIdleEasyHandles) {
        curl_easy_reset(transfer->easy);
        _idleEasy.push_back(transfer->easy);
    } else {
        curl_easy_cleanup(transfer->easy);
    }
    transfer->easy = nullptr;
}

}  // namespace PlokApi::detail
