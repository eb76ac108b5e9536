#include "api_client/http_client.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "api_client/detail/ascii.h"
#include "api_client/detail/http_core.h"
#include "api_client/errors.h"

namespace PlokApi {

namespace {

using detail::EqualsIgnoringCase;
using detail::TrimBlanks;

// The charset parameter of a Content-Type value ("text/html; charset=\"ISO-8859-1\""), or "".
std::string CharsetOf(std::string_view contentType) {
    size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = contentType.substr(semicolon + 1);
        size_t next = rest.find(';');
        std::string_view parameter = TrimBlanks(rest.substr(0, next));
        size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            EqualsIgnoringCase(TrimBlanks(parameter.substr(0, equals)), "charset")) {
            std::string_view value = TrimBlanks(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    }
    return {};
}

// `limit` bounds the text as the body limit bounded the bytes: a charset whose every byte makes
// three of UTF-8 must not triple what the limit let in.
std::string ConvertToUtf8(const std::string& bytes, const std::string& charset, std::size_t limit) {
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw TransportException("The character set '" + PrintableText(charset) +
                                 "' is not supported");
    }
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, &iconv_close);
    auto tooLarge = [&] {
        return TransportException("The answer's body is larger than the limit of " +
                                  detail::SizeText(limit) + " once converted from " +
                                  PrintableText(charset) + " to UTF-8");
    };
    // Room for the limit and one character more decides whether the text passes it.
    constexpr std::size_t kSlack = 16;

    std::size_t room = bytes.size() * 2 + kSlack;
    if (limit > 0) room = std::min(room, limit + kSlack);
    std::string text(room, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t written = 0;
    // First the bytes, then a null input that flushes a stateful encoding's shift sequence.
    bool flushing = false;
    for (;;) {
        char* out = text.data() + written;
        size_t outLeft = text.size() - written;
        size_t result = flushing ? iconv(converter, nullptr, nullptr, &out, &outLeft)
                                 : iconv(converter, &in, &inLeft, &out, &outLeft);
        written = text.size() - outLeft;
        if (result == static_cast<size_t>(-1)) {
            if (errno != E2BIG) {
                throw TransportException("The body is not valid " + PrintableText(charset) +
                                         " text");
            }
            std::size_t grown = text.size() * 2;
            if (limit > 0) grown = std::min(grown, limit + kSlack);
            if (grown <= text.size()) throw tooLarge();
            text.resize(grown);
            continue;
        }
        if (flushing) break;
        flushing = true;
    }
    if (limit > 0 && written > limit) throw tooLarge();
    text.resize(written);
    return text;
}

bool HasScheme(std::string_view reference) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (reference.empty() || !isAlpha(reference[0])) return false;
    for (char c : reference.substr(1)) {
        if (c == ':') return true;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string UrlText(CURLU* url) {
    char* text = nullptr;
    CURLUcode code = curl_url_get(url, CURLUPART_URL, &text, 0);
    if (code != CURLUE_OK) throw TransportException(curl_url_strerror(code));
    std::string result(text);
    curl_free(text);
    return result;
}

std::string ResolveAgainst(const std::string& base, std::string_view reference) {
    detail::EnsureCurl();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw TransportException("Out of memory");
    const std::string ref(reference);
    if (ref.find('\0') != std::string::npos) {
        throw TransportException("The URL holds a NUL character");
    }
    if (base.empty()) {
        if (!HasScheme(ref)) {
            throw TransportException("The URL is relative and the client has no base address");
        }
    } else {
        CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
        if (code != CURLUE_OK) {
            throw TransportException(std::string("The base address is no absolute URL: ") +
                                     curl_url_strerror(code));
        }
        // libcurl 7.88 treats an empty reference or a lone fragment like ".", which drops the
        // base's last segment and query; RFC 3986 (5.2.2) keeps the base up to its fragment.
        if (ref.empty() || ref.front() == '#') {
            curl_url_set(url.get(), CURLUPART_FRAGMENT, ref.empty() ? nullptr : ref.c_str() + 1, 0);
            return UrlText(url.get());
        }
    }
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), 0);
    if (code != CURLUE_OK) {
        throw TransportException(std::string("Malformed URL: ") + curl_url_strerror(code));
    }
    return UrlText(url.get());
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// A method or content type with a line break in it would let its text write headers of its own.
void CheckRequest(const HttpRequest& request) {
    if (!IsToken(request.method)) {
        throw InvalidArgumentException("request", "The HTTP method is not a valid token");
    }
    constexpr std::string_view kBreaks("\r\n\0", 3);
    if (request.contentType && request.contentType->find_first_of(kBreaks) != std::string::npos) {
        throw InvalidArgumentException("request", "The content type holds a line break");
    }
    for (const HttpHeader& header : request.headers) {
        if (!IsToken(header.name)) {
            throw InvalidArgumentException("request", "A header's name is not a valid token");
        }
        if (header.value.find_first_of(kBreaks) != std::string::npos) {
            throw InvalidArgumentException("request", "A header's value holds a line break");
        }
    }
}

// Hands the transfer to the I/O thread, which resumes the coroutine when it is done. Once
// Submit has queued it, the coroutine may already be running on the I/O thread: nothing of the
// awaiter is touched after that.
struct Submission {
    detail::HttpCore* core;
    detail::Transfer* transfer;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> continuation) {
        transfer->continuation = continuation;
        detail::Transfer* own = transfer;
        if (core->Submit(own)) return true;
        own->failure = std::make_exception_ptr(DisposedClientException());
        if (own->origin) own->origin->Finished();  // it never went out
        return false;
    }
    void await_resume() const noexcept {}
};

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    for (const HttpHeader& header : headers) {
        if (EqualsIgnoringCase(header.name, name)) return header.value;
    }
    return std::nullopt;
}

namespace {

// The charset the body is to be converted from, or "" when it is UTF-8 already.
std::string ForeignCharset(const HttpResponse& response) {
    std::optional<std::string> contentType = response.Header("Content-Type");
    std::string charset = contentType ? CharsetOf(*contentType) : std::string();
    if (EqualsIgnoringCase(charset, "utf-8") || EqualsIgnoringCase(charset, "utf8")) return {};
    return charset;
}

// A byte order mark is no part of the text.
bool HasByteOrderMark(std::string_view body) {
    return body.starts_with("\xEF\xBB\xBF");
}

}  // namespace

std::string HttpResponse::BodyText() const {
    std::string charset = ForeignCharset(*this);
    if (charset.empty()) return HasByteOrderMark(body) ? body.substr(3) : body;
    return ConvertToUtf8(body, charset, maxBodyBytes);
}

std::string detail::TakeBodyText(HttpResponse&& response) {
    std::string charset = ForeignCharset(response);
    if (!charset.empty()) return ConvertToUtf8(response.body, charset, response.maxBodyBytes);
    std::string text = std::move(response.body);
    if (HasByteOrderMark(text)) text.erase(0, 3);
    return text;
}

std::string HttpClientOptions::DefaultUserAgent() {
    return "PlokApi/" PLOK_VERSION;
}

HttpClient::HttpClient(HttpClientOptions options)
    : _core(std::make_shared<detail::HttpCore>(options)),
      _ioThread([core = _core] { core->Run(); }) {}

HttpClient::~HttpClient() {
    _core->Dispose();
    if (!_ioThread.joinable()) return;
    // A continuation on the I/O thread may drop the last reference: that thread cannot join
    // itself, and it holds the core alive until its loop has ended.
    if (_ioThread.get_id() == std::this_thread::get_id()) {
        _ioThread.detach();
    } else {
        _ioThread.join();
    }
}

void HttpClient::SetBaseAddress(std::string absoluteUrl) {
    _core->SetBaseAddress(std::move(absoluteUrl));
}

std::string HttpClient::BaseAddress() const {
    return _core->BaseAddress();
}

std::string HttpClient::Resolve(std::string_view reference) const {
    return ResolveAgainst(_core->BaseAddress(), reference);
}

Async::Task<HttpResponse> HttpClient::SendAsync(HttpRequest request) {
    return SendAsync(std::move(request), HttpReceiveOptions{});
}

Async::Task<HttpResponse> HttpClient::SendAsync(HttpRequest request, HttpReceiveOptions receive) {
    // Everything up to the co_await runs at the call; a throw here fails the task, not the call.
    detail::Transfer transfer;
    if (_core->IsDisposed()) throw DisposedClientException();
    CheckRequest(request);
    transfer.url = Resolve(request.url);
    transfer.request = std::move(request);
    transfer.receive = std::move(receive);
    // The I/O thread looks at the stop requests whenever it wakes; this wakes it for one. The
    // callback holds the core, which may outlive the client while this frame waits to resume.
    auto wake = [core = _core] { core->Wake(); };
    std::optional<std::stop_callback<decltype(wake)>> stopWakes;
    if (transfer.receive.stopToken.stop_possible()) {
        stopWakes.emplace(transfer.receive.stopToken, std::move(wake));
    }
    // An awaiter with an executor resumes through it, so the I/O thread only hands over; without
    // one, all that follows the request would run on the I/O thread and hold up its other requests.
    transfer.resumeOnCompletionThread = Async::Executor::Current() == nullptr;
    if (transfer.resumeOnCompletionThread) {
        transfer.origin = Async::WaitingThread::Current();
        transfer.origin->Started();
    }
    std::shared_ptr<const AnswerObserver> observer;
    {
        Async::MutexLock lock(_observerMutex);
        observer = _observer;
    }
    // From here on `this` may be gone: the client may be destroyed while the request runs.
    co_await Submission{_core.get(), &transfer};
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (observer) (*observer)(transfer.response);
    co_return std::move(transfer.response);
}

void HttpClient::ObserveAnswers(AnswerObserver observer) {
    auto shared = observer ? std::make_shared<const AnswerObserver>(std::move(observer)) : nullptr;
    Async::MutexLock lock(_observerMutex);
    _observer = std::move(shared);
}

void HttpClient::Dispose() {
    _core->Dispose();
}

std::uint64_t HttpClient::ConnectionsOpened() const {
    return _core->ConnectionsOpened();
}

bool HttpClient::IsDisposed() const {
    return _core->IsDisposed();
}

std::string PercentEncode(std::string_view text) {
    if (text.empty()) return {};  // a length of 0 would make libcurl call strlen
    if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long");
    detail::EnsureCurl();
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) throw std::bad_alloc();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

std::string FormEncode(std::string_view text) {
    std::string escaped = PercentEncode(text);
    std::string result;
    result.reserve(escaped.size());
    // Every "%" of the escaped text starts a triple, so "%20" can only be an encoded space.
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 3, "%20") == 0) {
            result += '+';
            i += 2;
        } else {
            result += escaped[i];
        }
    }
    return result;
}

}  // namespace PlokApi
