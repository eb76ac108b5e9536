/*
 * Runs a loopback HTTP service over a catalogue, OAuth state, a list of faults and a request log.
 * A request enters through Handle, where a matching fault may answer it at once; otherwise it
 * becomes an Exchange, goes to the control routes or to Route, and is logged before the reply is
 * returned. Readers share an immutable catalogue through View, while Edit swaps in a changed copy.
 * Lifecycle, catalogue, edits, faults and log each have a mutex of their own. An instance goes
 * from unstarted to started to stopped, and cannot be started again after that.
 */
#include "service/sample_service.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "service/detail/ascii.h"
#include "service/detail/content_coding.h"
#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::Json;

namespace {

// A logged target is cut here, so that the log stays small whatever the requests hold.
constexpr std::size_t kLoggedTargetMax = 2048;

std::string FormatHostPort(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 2, and
// 16 cores into 8.
int DefaultThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

// Leaves out '/', '?', '#' and '@', which is what keeps a path, query, fragment or user name out
// of a public URL. Plain ranges are used, so the locale has no say.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']';
}

// Paths that begin with "/" can then be appended without doubling the slash. One slash is enough
// to drop, as IsValidPublicUrl refuses a URL that ends in two.
std::string WithoutTrailingSlash(std::string_view url) {
    return std::string(url.ends_with('/') ? url.substr(0, url.size() - 1) : url);
}

}  // namespace

namespace detail {

// The query wins: the form is consulted only when the query has no such key.
std::optional<std::string> Exchange::Param(std::string_view key) const {
    if (auto value = Find(query, key)) {
        return value;
    }
    return Find(form, key);
}

void SendJson(HttpResponse& res, int status, const Json& body) {
    res.status = status;
    // Text that is not UTF-8 is refused where it comes in; should any slip through, it is
    // written with U+FFFD rather than failing the answer, and every later one that holds it.
    res.SetContent(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// Depth is measured on the raw text first, so a body that nests too deep is refused before any
// Json value is built. Exactly kMaxJsonDepth open brackets pass, one more does not. A failure
// gives nullopt with a message, a success gives the value with an empty message.
JsonBody ParseJsonBody(std::string_view text) {
    // Strings are skipped, so that a bracket inside one does not count.
    int depth = 0;
    bool inString = false;
    // Covers just the one character after a backslash: in "a\"[" the inner quote does not end the
    // string, while in "a\\" the second backslash is used up and the last quote does.
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                return {std::nullopt,
                        "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
            }
        } else if (c == ']' || c == '}') {
            // May go below zero on text such as "][", which the parser then rejects at the stray
            // bracket.
            --depth;
        }
    }
    // The last argument turns exceptions off, so bad syntax yields a discarded value to test for.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return {std::nullopt, "the body is not JSON"};
    }
    return {std::move(json), {}};
}

void SendError(HttpResponse& res, int status, std::string_view error, std::string_view message) {
    Json body;
    body["error"] = error;
    body["message"] = message;
    SendJson(res, status, body);
}

namespace {

// Shared by EncodeAnswer and GzipForCache, so that both pick the same answers. Only the start of
// the type is compared, which lets "application/json; charset=utf-8" through.
bool Compressible(const HttpResponse& res) {
    return res.Body().size() >= kMinGzipBytes && res.Header("Content-Encoding").empty() &&
           StartsWithIgnoringCase(res.Header("Content-Type"), "application/json");
}

}  // namespace

// `gzipped` is a ready compressed copy of this same body, or null to have it compressed here. It
// is used only if the client offers gzip; otherwise the plain body stays.
void EncodeAnswer(const HttpRequest& req, HttpResponse& res,
                  std::shared_ptr<const std::string> gzipped) {
    if (!Compressible(res)) {
        return;
    }
    // Set even when the plain body is sent, because a cache must know that this answer too depends
    // on what the client offered.
    res.SetHeader("Vary", "Accept-Encoding");
    std::string offered;
    for (const auto& [name, value] : req.headers) {
        if (EqualsIgnoringCase(name, "accept-encoding")) {
            // A list header may come in several fields; they count as one list, so "br" and "gzip"
            // are read as "br, gzip".
            offered += offered.empty() ? value : ", " + value;
        }
    }
    if (!OffersGzip(offered)) {
        return;
    }
    const std::string type = res.Header("Content-Type");
    res.SetSharedContent(
        gzipped ? std::move(gzipped) : std::make_shared<const std::string>(Gzip(res.Body())), type);
    // From here on Compressible is false for this answer, so it cannot be compressed twice.
    res.SetHeader("Content-Encoding", "gzip");
}

// Does not ask what a client offers, since the result can serve many; EncodeAnswer decides that
// for each request. Null means that the answer is to go out as it is.
std::shared_ptr<const std::string> GzipForCache(const HttpResponse& res) {
    if (!Compressible(res)) {
        return nullptr;
    }
    return std::make_shared<const std::string>(Gzip(res.Body()));
}

}  // namespace detail

bool IsValidPublicUrl(std::string_view url) {
    std::string_view rest;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.starts_with(scheme)) {
            rest = url.substr(scheme.size());
        }
    }
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.empty() || rest.size() > 255 || !std::all_of(rest.begin(), rest.end(), IsHostChar)) {
        return false;
    }
    return detail::ParseHostPort(rest).has_value();
}

// The initialisers after the first read `options`, because `opts` has been moved from. Members are
// initialised in the order of their declaration, so `options` must stay declared ahead of
// `catalogue` and `oauth`.
SampleService::Impl::Impl(SampleServiceOptions opts)
    : options(std::move(opts)),
      catalogue(std::make_shared<const Catalogue>(Catalogue::Generate(options.seed))),
      oauth(options.codeLifetime, options.tokenLifetime) {
    if (options.applicationSecret.empty()) {
        options.applicationSecret = detail::RandomToken(24);
    }
    detail::HttpServerLimits limits;
    limits.threads = options.threads > 0 ? options.threads : DefaultThreads();
    limits.maxConnections = options.maxConnections;
    limits.headDeadline = options.headDeadline;
    limits.bodyDeadline = options.bodyDeadline;
    // Both callbacks hold `this`, so the Impl must keep its address for as long as the server can
    // call them.
    server = std::make_unique<detail::HttpServer>(
        limits, [this](const detail::HttpRequest& req) { return Handle(req); },
        [this](const std::string& method, const std::string& target, int status) {
            // This callback gets no request object; a bare one is built so that these entries pass
            // through the same redaction and cut as the others.
            detail::HttpRequest refused;
            refused.method = method;
            refused.target = target;
            Log(refused, status);
        });
}

void SampleService::Impl::Log(const detail::HttpRequest& req, int status) {
    // What a client sent need not be UTF-8; the log, written as JSON and as lines, is.
    auto text = [](std::string raw) {
        return detail::IsUtf8(raw) ? std::move(raw) : detail::ToUtf8(raw);
    };
    // Redaction comes first, on the whole raw target, before bytes are replaced or the end is cut
    // off.
    LoggedRequest entry{text(req.method), text(detail::RedactTarget(req.target)), status};
    if (entry.target.size() > kLoggedTargetMax) {
        // The cut falls on a character boundary: if a two-byte character starts at byte 2047, 2047
        // bytes are kept, and the dots make it 2050.
        entry.target.resize(detail::Utf8Prefix(entry.target, kLoggedTargetMax).size());
        entry.target += "...";
    }
    if (options.requestLogCapacity > 0) {
        {
            Async::MutexLock lock(logMutex);
            log.push_back(entry);
            // Counts every entry ever added and is not lowered when old ones are dropped;
            // AwaitRequest relies on that to tell which are new.
            ++loggedCount;
            while (log.size() > options.requestLogCapacity) {
                log.pop_front();
            }
        }
        // Done after the lock is released, so that a woken waiter can take it.
        logged.notify_all();
    }
    // Runs without the log's lock, so the callback may call Requests(). It is called even when the
    // capacity is 0 and nothing is kept.
    if (options.onRequest) {
        options.onRequest(entry);
    }
}

// Pointer and version are copied under one lock, so they belong together. The shared pointer keeps
// that catalogue alive and unchanged for its holder, whatever Edit publishes later.
detail::CatalogueView SampleService::Impl::View() const {
    Async::ReaderLock lock(catalogueMutex);
    return {catalogue, catalogueVersion};
}

// Holding editMutex from copy to swap makes edits take turns; without it, two could start from the
// same catalogue and the later would undo the earlier. When `change` returns false or throws, the
// copy is dropped and the version stays.
bool SampleService::Impl::Edit(const std::function<bool(Catalogue&)>& change) {
    Async::MutexLock edit(editMutex);
    auto copy = std::make_shared<Catalogue>(*View().catalogue);
    if (!change(*copy)) {
        return false;
    }
    // Taken for the swap alone, so readers are not held up while the catalogue is copied and
    // changed. View() above has already let go of its reader lock.
    Async::WriterLock lock(catalogueMutex);
    catalogue = std::move(copy);
    ++catalogueVersion;
    return true;
}

// Keys are paths relative to the media folder, such as "video/STEM.mp4". A file whose size cannot
// be read is left out rather than failing the start.
void SampleService::Impl::ScanMedia() {
    mediaSizes.clear();
    if (options.mediaDir.empty()) {
        return;
    }
    for (const MediaEntry& entry : MediaPool()) {
        for (const std::string& path :
             {"video/" + entry.stem + ".mp4", "audio/" + entry.stem + ".mp3",
              "images/" + entry.stem + ".jpg"}) {
            std::error_code ec;
            auto size = std::filesystem::file_size(options.mediaDir / path, ec);
            if (!ec) {
                mediaSizes[path] = static_cast<std::int32_t>(size);
            }
        }
    }
}

// The Exchange writes through to `res`, so request and response must outlive it. The catalogue
// view is taken once, so one request sees one state of it even if an edit lands meanwhile.
Exchange SampleService::Impl::MakeExchange(const detail::HttpRequest& req,
                                           detail::HttpResponse& res) {
    Exchange ex{req, res, detail::SplitTarget(req.target), {}, {}, View()};
    ex.query = detail::ParseQuery(ex.target.rawQuery);
    if (detail::StartsWithIgnoringCase(req.Header("Content-Type"),
                                       "application/x-www-form-urlencoded")) {
        ex.form = detail::ParseQuery(req.body);
    }
    return ex;
}

detail::HttpReply SampleService::Impl::Handle(const detail::HttpRequest& req) {
    // Control requests skip the faults, so a fault that matches every path cannot lock a test out
    // of the controls. With controlRoutes off, such a target is handled like any other.
    const bool control = options.controlRoutes && req.target.starts_with("/_control/");
    std::optional<Fault> fault;
    if (!control) {
        // Faults are matched on the path alone: "/api/v2/x?y=1" is looked up as "/api/v2/x".
        // Without a '?' the whole target is used.
        fault = TakeFault(req.target.substr(0, req.target.find('?')));
        if (fault) {
            return FaultReply(req, *fault);
        }
    }
    detail::HttpReply reply;
    Exchange ex = MakeExchange(req, reply.response);
    if (control) {
        try {
            RouteControl(ex);
        } catch (const std::exception& e) {
            detail::SendError(ex.res, 500, "server_error", e.what());
        }
    } else {
        Route(ex);
        detail::EncodeAnswer(req, ex.res, std::move(ex.gzipped));
    }
    // Logged before the answer goes out, so that whoever has the answer finds it in the log.
    Log(req, reply.response.status);
    return reply;
}

namespace {

// Whether every path segment, query and form key and value is UTF-8 once decoded: the routes
// write them into answers (a clip's title, "no channel %FF"), which are UTF-8.
bool DecodesToUtf8(const Exchange& ex) {
    auto pairs = [](const detail::QueryPairs& all) {
        return std::all_of(all.begin(), all.end(), [](const auto& pair) {
            return detail::IsUtf8(pair.first) && detail::IsUtf8(pair.second);
        });
    };
    return std::all_of(ex.target.segments.begin(), ex.target.segments.end(),
                       [](const std::string& s) { return detail::IsUtf8(s); }) &&
           pairs(ex.query) && pairs(ex.form);
}

}  // namespace

// Each group of routes returns true once it has answered, so the first to claim a request ends the
// search. What none claims, and is not a GET or HEAD of the root, gets the 404.
void SampleService::Impl::Route(Exchange& ex) {
    if (!DecodesToUtf8(ex)) {
        detail::SendError(ex.res, 400, "invalid_request",
                          "the path, query or form holds text that is not UTF-8");
        return;
    }
    try {
        if (RouteApi(ex) || RouteOAuth(ex) || RouteMedia(ex) || RouteView(ex)) {
            return;
        }
        if (ex.target.segments.empty() && (ex.req.method == "GET" || ex.req.method == "HEAD")) {
            ex.res.status = 200;
            ex.res.SetContent(
                "Plok sample service\n"
                "  /api/v2/...        the web API (timelines, search, clips, channels, re-posts)\n"
                "  /oauth/authorize   the approval page; /oauth/token trades a code for a token\n"
                "  /media/...         the sample clips\n"
                "  /view/PERMALINK    a clip's public page\n",
                "text/plain; charset=utf-8");
            return;
        }
        detail::SendError(ex.res, 404, "not_found", "no such route: " + ex.target.rawPath);
    } catch (const std::exception& e) {
        // A handler may have set headers before it threw; they described an answer that is no
        // longer sent.
        ex.res.headers.clear();
        detail::SendError(ex.res, 500, "server_error", e.what());
    }
}

SampleService::SampleService(SampleServiceOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

SampleService::~SampleService() {
    Stop();
}

// The settings are checked before the port is bound, and `started` is set last, so a call that
// throws leaves the service unstarted and Start may be tried again.
void SampleService::Start() {
    Impl& impl = *_impl;
    Async::MutexLock lock(impl.lifecycleMutex);
    if (impl.started || impl.stopped) {
        throw std::runtime_error("the sample service was started already");
    }
    auto address = detail::ParseHostPort(impl.options.listen);
    if (!address) {
        throw std::runtime_error("not an address to listen on: " + impl.options.listen);
    }
    // The name is mapped to a numeric address, which is what the loopback check and the bind work
    // on.
    std::string bindHost = address->first == "localhost" ? "127.0.0.1" : address->first;
    if (!detail::IsLoopbackIp(bindHost)) {
        throw std::runtime_error("refusing to listen on " + impl.options.listen +
                                 ": the sample service binds loopback addresses only");
    }
    if (!impl.options.publicUrl.empty() && !IsValidPublicUrl(impl.options.publicUrl)) {
        throw std::runtime_error("not a public URL (http://HOST[:PORT]): " +
                                 impl.options.publicUrl);
    }
    // A negative port means that none was given and is treated as 0, a free port of the system's
    // choosing. Listen returns the port really bound.
    int port = address->second < 0 ? 0 : address->second;
    try {
        port = impl.server->Listen(bindHost, port);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot listen on " + impl.options.listen + " (" + e.what() + ")");
    }
    // Host, port, public URL and media sizes are filled in before the server starts, so that the
    // first request already finds them.
    impl.host = bindHost;
    impl.port = port;
    impl.publicUrl = impl.options.publicUrl.empty() ? "http://" + FormatHostPort(bindHost, port)
                                                    : WithoutTrailingSlash(impl.options.publicUrl);
    impl.ScanMedia();
    impl.server->Start();
    impl.started = true;
}

// Before Start this does nothing and leaves `stopped` unset, so Start still works afterwards. The
// lock is held until the server has stopped, so a second caller returns only after that.
void SampleService::Stop() {
    Impl& impl = *_impl;
    Async::MutexLock lock(impl.lifecycleMutex);
    if (!impl.started) {
        return;
    }
    impl.server->Stop();
    impl.started = false;
    impl.stopped = true;
}

int SampleService::Port() const {
    return _impl->port;
}

std::string SampleService::HostPort() const {
    return FormatHostPort(_impl->host, _impl->port);
}

std::string SampleService::BaseUrl() const {
    return "http://" + HostPort();
}

std::string SampleService::PublicUrl() const {
    return _impl->publicUrl;
}

const std::string& SampleService::ApplicationId() const {
    return _impl->options.applicationId;
}

const std::string& SampleService::ApplicationSecret() const {
    return _impl->options.applicationSecret;
}

std::string SampleService::IssueToken(const std::string& scope) {
    return _impl->oauth.IssueToken(scope).accessToken;
}

// A negative delay becomes 0. The size is copied to faultCount under the same lock as the list
// changes, so any new code that alters `faults` must update both.
void SampleService::AddFault(Fault fault) {
    fault.delay = std::clamp(fault.delay, std::chrono::milliseconds(0), kMaxFaultDelay);
    Async::MutexLock lock(_impl->faultMutex);
    _impl->faults.push_back(std::move(fault));
    _impl->faultCount = _impl->faults.size();
}

void SampleService::ClearFaults() {
    Async::MutexLock lock(_impl->faultMutex);
    _impl->faults.clear();
    _impl->faultCount = 0;
}

std::vector<LoggedRequest> SampleService::Requests() const {
    Async::MutexLock lock(_impl->logMutex);
    return {_impl->log.begin(), _impl->log.end()};
}

bool SampleService::AwaitRequest(const std::function<bool(const LoggedRequest&)>& matches,
                                 std::chrono::milliseconds limit) const {
    const Impl& impl = *_impl;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Async::MutexLock lock(impl.logMutex);
    // Each entry is looked at once: after a wake-up, only those logged since the last look.
    std::uint64_t looked = impl.loggedCount - impl.log.size();
    while (true) {
        // Capped by the log's size, since entries may have been dropped or cleared before this
        // thread woke.
        const auto fresh = static_cast<std::ptrdiff_t>(
            std::min<std::uint64_t>(impl.loggedCount - looked, impl.log.size()));
        for (auto entry = impl.log.end() - fresh; entry != impl.log.end(); ++entry) {
            if (matches(*entry)) return true;
        }
        looked = impl.loggedCount;
        // An entry can arrive just as the time runs out, so a timeout ends the wait only if
        // nothing new was logged. Even a limit of 0 gets one look at the log.
        if (lock.WaitUntil(impl.logged, deadline) == std::cv_status::timeout &&
            impl.loggedCount == looked) {
            return false;
        }
    }
}

// loggedCount is left alone: a waiter subtracts its earlier count from it, and a reset would make
// that unsigned difference wrap.
void SampleService::ClearRequests() {
    Async::MutexLock lock(_impl->logMutex);
    _impl->log.clear();
}

Catalogue SampleService::CatalogueSnapshot() const {
    return *_impl->View().catalogue;
}

// Tries the places in order, from the explicit setting to the user's home. The error_code
// overloads make an unreadable path count as absent instead of throwing.
std::filesystem::path DefaultMediaDir() {
    // Taken as it is, even if no such folder exists; an empty value counts as unset.
    if (const char* env = std::getenv("PLOK_MEDIA_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Installed: PREFIX/bin/program, the pool in PREFIX/share/plok/media.
        const std::filesystem::path installed =
            exe.parent_path().parent_path() / "share" / "plok" / "media";
        if (std::filesystem::is_directory(installed, ec)) {
            return installed;
        }
        // Built: somewhere below the source tree, which keeps its pool in media/.
        for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            // Climbs one folder at a time: for /src/build/bin/app it looks in /src/build/bin,
            // /src/build and then /src.
            if (std::filesystem::exists(dir / "scripts" / "gen_media", ec)) {
                return dir / "media";
            }
            // The parent of the root is the root itself, so without this the loop would not end.
            if (dir == dir.root_path()) {
                break;
            }
        }
    }
#ifdef PLOK_SYSTEM_MEDIA_DIR
    // The system's pool, which plok-gen-media renders when root runs it (the package does so
    // when it is installed).
    if (std::filesystem::is_directory(PLOK_SYSTEM_MEDIA_DIR, ec)) {
        return PLOK_SYSTEM_MEDIA_DIR;
    }
#endif
    // Neither: the user's own, where plok-gen-media can put it.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "plok" / "media";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share" / "plok" / "media";
    }
    return {};
}

}  // namespace PlokSample
