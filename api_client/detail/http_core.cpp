#include "api_client/detail/http_core.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "api_client/detail/json_decode.h"
#include "api_client/errors.h"

namespace PlokApi::detail {

namespace {

// Idle easy handles kept for reuse; beyond this many they are freed. Connections live in the
// multi handle either way.
constexpr std::size_t kIdleEasyHandles = 64;
constexpr int kMaxRedirects = 10;
constexpr long kIdleConnections = 128;
// curl_multi_poll waits at most this long, less when libcurl has a time-out due sooner.
constexpr int kPollMilliseconds = 1000;
// A body up to this announced length is received into one buffer; a larger one grows as it
// arrives, so that a false length cannot make the client set aside memory it never fills.
constexpr std::size_t kReserveLimit = std::size_t{16} << 20;
// A body always keeps this much spare room, for the JSON reader (see TakeBodyText).
constexpr std::size_t kBodyPadding = Json::detail::kReadPadding;

std::string CurlMessage(CURLcode code, const char* errorBuffer) {
    std::string message = curl_easy_strerror(code);
    std::string_view detail(errorBuffer);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.remove_suffix(1);
    }
    if (!detail.empty() && detail != message) {
        message += ": ";
        message += detail;
    }
    return message;
}

std::string_view TrimWhitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsContentLength(std::string_view name) {
    constexpr std::string_view kName = "content-length";
    if (name.size() != kName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

// The length an answer announces, so that its body can arrive into one buffer of that size.
void NoteContentLength(Transfer& transfer, const HttpHeader& header) {
    if (!IsContentLength(header.name)) return;
    size_t length = 0;
    const char* end = header.value.data() + header.value.size();
    auto [stop, error] = std::from_chars(header.value.data(), end, length);
    transfer.announcedLength = error == std::errc() && stop == end ? length : 0;
}

// libcurl hands over every header line of every answer, redirects and 1xx answers included;
// each status line starts a new answer, so only the last one's survive.
size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    HttpResponse* response = &transfer->response;
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer->announcedLength = 0;
        response->headers.clear();
        response->reasonPhrase.clear();
        // "HTTP/1.1 404 Not Found": the phrase is everything after the code and one blank.
        size_t codeStart = line.find(' ');
        if (codeStart != std::string_view::npos) {
            size_t phraseStart = line.find(' ', codeStart + 1);
            if (phraseStart != std::string_view::npos) {
                response->reasonPhrase = std::string(line.substr(phraseStart + 1));
            }
        }
    } else if (line.empty()) {
        // End of one answer's header block.
    } else if ((line.front() == ' ' || line.front() == '\t') && !response->headers.empty()) {
        // An obsolete folded continuation of the previous header.
        std::string& value = response->headers.back().value;
        value += ' ';
        value += TrimWhitespace(line);
    } else {
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            response->headers.push_back(
                HttpHeader{std::string(line.substr(0, colon)),
                           std::string(TrimWhitespace(line.substr(colon + 1)))});
            NoteContentLength(*transfer, response->headers.back());
        }
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    std::string& body = transfer->response.body;
    if (body.empty() && transfer->announcedLength > 0 &&
        transfer->announcedLength <= kReserveLimit) {
        body.reserve(transfer->announcedLength + kBodyPadding);
    }
    const size_t needed = body.size() + length + kBodyPadding;
    if (body.capacity() < needed) body.reserve(std::max(needed, body.capacity() * 2));
    body.append(data, length);
    return length;
}

}  // namespace

namespace {

class CompletionThreads {
public:
    // Never destroyed: a request may complete while the program ends.
    static CompletionThreads& Instance() {
        static CompletionThreads* threads = new CompletionThreads;
        return *threads;
    }

    void Post(std::coroutine_handle<> continuation) {
        bool runHere = false;
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(continuation);
            // A new thread when more work waits than free threads can take, so that a burst is
            // spread and a continuation that blocks holds up no other; past the limit the work
            // waits for a free thread.
            if (_queue.size() > _idle && _threads < _limit) {
                try {
                    std::thread([this] { Work(); }).detach();
                    ++_threads;
                } catch (const std::system_error&) {
                    // No thread to be had: with none at all, the work runs right here.
                    if (_threads == 0) {
                        _queue.pop_back();
                        runHere = true;
                    }
                }
            }
        }
        if (runHere) {
            continuation.resume();
            return;
        }
        _wake.notify_one();
    }

private:
    // Each thread keeps the decoder's buffers for the largest text it has read: a few times the
    // size of a page, so a handful of threads is the trade between parallel decodes and memory.
    CompletionThreads()
        : _limit(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8)) {}

    void Work() {
        std::unique_lock lock(_mutex);
        for (;;) {
            ++_idle;
            _wake.wait(lock, [&] { return !_queue.empty(); });
            --_idle;
            std::coroutine_handle<> next = _queue.front();
            _queue.pop_front();
            lock.unlock();
            next.resume();
            lock.lock();
        }
    }

    const std::size_t _limit;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::coroutine_handle<>> _queue;
    std::size_t _threads = 0;
    std::size_t _idle = 0;
};

}  // namespace

void ResumeOnCompletionThread(std::coroutine_handle<> continuation) {
    CompletionThreads::Instance().Post(continuation);
}

void EnsureCurl() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }();
    if (!initialised) throw TransportException("libcurl could not be initialised");
}

HttpCore::HttpCore(const HttpClientOptions& options) : _options(options) {
    EnsureCurl();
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
    std::lock_guard lock(_mutex);
    _baseAddress = std::move(absoluteUrl);
}

std::string HttpCore::BaseAddress() const {
    std::lock_guard lock(_mutex);
    return _baseAddress;
}

bool HttpCore::Submit(Transfer* transfer) {
    std::lock_guard lock(_mutex);
    if (_disposed) return false;
    _queue.push_back(transfer);
    // Under the lock: the I/O thread frees the multi handle only after it has seen _disposed.
    curl_multi_wakeup(_multi);
    return true;
}

void HttpCore::Dispose() {
    std::lock_guard lock(_mutex);
    if (_disposed) return;
    _disposed = true;
    curl_multi_wakeup(_multi);
}

bool HttpCore::IsDisposed() const {
    std::lock_guard lock(_mutex);
    return _disposed;
}

void HttpCore::Run() {
    std::vector<Transfer*> incoming;
    for (;;) {
        bool disposed;
        {
            std::lock_guard lock(_mutex);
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
            code = curl_multi_poll(_multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
        if (code != CURLM_OK) {
            // The multi handle is broken (out of memory, say): the client cannot go on.
            {
                std::lock_guard lock(_mutex);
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

void HttpCore::Start(Transfer* transfer) {
    CURL* easy = nullptr;
    if (!_idleEasy.empty()) {
        easy = _idleEasy.back();
        _idleEasy.pop_back();
    } else {
        easy = curl_easy_init();
        if (easy == nullptr) {
            Fail(transfer, std::make_exception_ptr(
                               TransportException("libcurl could not create an easy handle")));
            return;
        }
    }
    transfer->easy = easy;
    const HttpRequest& request = transfer->request;

    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(_options.connectTimeout.count()));
    if (_options.stallTime.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(_options.stallTime.count()));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, _options.stallBytesPerSecond);
    }
    const long verify = _options.verifyTls ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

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
        if (extended == nullptr) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
    }
    if (headers == nullptr) {
        ReleaseEasy(transfer);
        Fail(transfer, std::make_exception_ptr(TransportException("out of memory")));
        return;
    }
    transfer->headers = headers;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLMcode added = curl_multi_add_handle(_multi, easy);
    if (added != CURLM_OK) {
        ReleaseEasy(transfer);
        Fail(transfer, std::make_exception_ptr(TransportException(curl_multi_strerror(added))));
        return;
    }
    _active.insert(transfer);
}

void HttpCore::Finish(Transfer* transfer, CURLcode result) {
    curl_multi_remove_handle(_multi, transfer->easy);
    _active.erase(transfer);
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = static_cast<int>(status);
    } else {
        transfer->failure =
            std::make_exception_ptr(TransportException(CurlMessage(result, transfer->errorBuffer)));
    }
    ReleaseEasy(transfer);
    Resume(transfer);
}

void HttpCore::Fail(Transfer* transfer, std::exception_ptr failure) {
    transfer->failure = std::move(failure);
    Resume(transfer);
}

void HttpCore::Resume(Transfer* transfer) {
    // Last touch of the transfer: resuming may free it along with its coroutine frame.
    if (transfer->resumeOnCompletionThread) {
        ResumeOnCompletionThread(transfer->continuation);
    } else {
        transfer->continuation.resume();
    }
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
