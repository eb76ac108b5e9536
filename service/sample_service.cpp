#include "service/sample_service.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::Json;

namespace {

// Answer() returns it for a request that it logged itself, ahead of breaking the connection.
constexpr int kLoggedAlready = -1;

constexpr const char* kMalformedBody = "{\"page\":1,\"ploks\":[{\"id\":}]}";

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string FormatHostPort(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

namespace detail {

std::optional<std::string> Exchange::Param(std::string_view key) const {
    if (auto value = Find(query, key)) {
        return value;
    }
    return Find(form, key);
}

void SendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

void SendError(httplib::Response& res, int status, std::string_view error,
               std::string_view message) {
    Json body;
    body["error"] = error;
    body["message"] = message;
    SendJson(res, status, body);
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Unknown";
    }
}

}  // namespace detail

std::string_view FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Status: return "status";
        case FaultKind::Delay: return "delay";
        case FaultKind::TruncatedBody: return "truncated_body";
        case FaultKind::MalformedBody: return "malformed_body";
        case FaultKind::EmptyBody: return "empty_body";
        case FaultKind::DropConnection: return "drop_connection";
    }
    return "status";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
    for (FaultKind kind :
         {FaultKind::Status, FaultKind::Delay, FaultKind::TruncatedBody, FaultKind::MalformedBody,
          FaultKind::EmptyBody, FaultKind::DropConnection}) {
        if (FaultKindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

SampleService::Impl::Impl(SampleServiceOptions opts)
    : options(std::move(opts)),
      catalogue(Catalogue::Generate(options.seed)),
      oauth(options.codeLifetime, options.tokenLifetime) {
    if (options.applicationSecret.empty()) {
        options.applicationSecret = detail::RandomToken(24);
    }
    server.set_payload_max_length(1 << 20);
    server.set_read_timeout(5);
    server.set_keep_alive_timeout(5);
    httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
        Dispatch(req, res);
    };
    const std::string any = "[\\s\\S]*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    // Requests that the library answers by itself (a broken request line, a body too large).
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (!detail::ConnectionServer::TakeDispatched()) {
            Log({req.method, detail::RedactTarget(req.target), res.status});
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
            std::string message = "unexpected failure";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
            }
            detail::SendError(res, 500, "server_error", message);
        });
}

void SampleService::Impl::Log(const LoggedRequest& entry) {
    {
        std::lock_guard lock(logMutex);
        log.push_back(entry);
    }
    if (options.onRequest) {
        options.onRequest(entry);
    }
}

std::optional<Fault> SampleService::Impl::TakeFault(const std::string& rawPath) {
    std::lock_guard lock(faultMutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (rawPath.starts_with(it->routePrefix)) {
            Fault taken = *it;
            if (--it->count <= 0) {
                faults.erase(it);
            }
            return taken;
        }
    }
    return std::nullopt;
}

void SampleService::Impl::Sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(stopMutex);
    stopSignal.wait_for(lock, delay, [&] { return stopping; });
}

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

void SampleService::Impl::Dispatch(const httplib::Request& req, httplib::Response& res) {
    detail::ConnectionServer::MarkDispatched();
    int status = 500;
    try {
        status = Answer(req, res);
    } catch (const std::exception& e) {
        detail::SendError(res, 500, "server_error", e.what());
    }
    // Logged before the answer goes out, so that whoever has the answer finds it in the log.
    if (status != kLoggedAlready) {
        Log({req.method, detail::RedactTarget(req.target), status});
    }
}

int SampleService::Impl::Answer(const httplib::Request& req, httplib::Response& res) {
    // A content provider leaves the status to the library: 206 for a range, else 200.
    auto sent = [&] { return res.status >= 0 ? res.status : req.ranges.empty() ? 200 : 206; };
    Exchange ex{req, res, detail::SplitTarget(req.target), {}, {}, {}, false};
    ex.query = detail::ParseQuery(ex.target.rawQuery);
    if (StartsWithNoCase(req.get_header_value("Content-Type"),
                         "application/x-www-form-urlencoded")) {
        ex.form = detail::ParseQuery(req.body);
    }
    std::string hostHeader = req.get_header_value("Host");
    bool hostOk = !hostHeader.empty() && hostHeader.size() < 256;
    for (char c : hostHeader) {
        hostOk = hostOk && IsHostChar(c);
    }
    ex.baseUrl = "http://" + (hostOk ? hostHeader : FormatHostPort(host, port));

    if (ex.target.rawPath.starts_with("/_control/")) {
        RouteControl(ex);
        return sent();
    }
    std::optional<Fault> fault = TakeFault(ex.target.rawPath);
    if (!fault) {
        Route(ex);
        return sent();
    }
    if (fault->delay.count() > 0) {
        Sleep(fault->delay);
    }
    switch (fault->kind) {
        case FaultKind::Delay: Route(ex); return sent();
        case FaultKind::Status:
            detail::SendError(res, fault->status, "injected_fault",
                              "status " + std::to_string(fault->status) + " on demand");
            return sent();
        case FaultKind::MalformedBody:
            res.status = 200;
            res.set_content(kMalformedBody, detail::kJsonType);
            return sent();
        case FaultKind::EmptyBody:
            res.status = 200;
            res.set_content("", detail::kJsonType);
            return sent();
        case FaultKind::DropConnection:
            Log({req.method, detail::RedactTarget(req.target), 0});
            detail::ConnectionServer::BreakConnection();
            return kLoggedAlready;
        case FaultKind::TruncatedBody: {
            ex.wholeBody = true;
            Route(ex);
            int status = res.status < 0 ? 200 : res.status;
            std::string type = res.get_header_value("Content-Type");
            std::string head =
                "HTTP/1.1 " + std::to_string(status) + " " + detail::ReasonPhrase(status) + "\r\n";
            if (!type.empty()) {
                head += "Content-Type: " + type + "\r\n";
            }
            head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            head.append(res.body, 0, res.body.size() / 2);
            Log({req.method, detail::RedactTarget(req.target), status});
            detail::ConnectionServer::WriteRaw(head);
            detail::ConnectionServer::BreakConnection();
            return kLoggedAlready;
        }
    }
    return sent();
}

void SampleService::Impl::Route(Exchange& ex) {
    if (RouteApi(ex) || RouteOAuth(ex) || RouteMedia(ex) || RouteView(ex)) {
        return;
    }
    if (ex.target.segments.empty() && ex.req.method == "GET") {
        ex.res.status = 200;
        ex.res.set_content(
            "Plok sample service\n"
            "  /api/v2/...        the web API (timelines, search, clips, channels, re-posts)\n"
            "  /oauth/authorize   the approval page; /oauth/token trades a code for a token\n"
            "  /media/...         the sample clips\n"
            "  /view/PERMALINK    a clip's public page\n",
            "text/plain; charset=utf-8");
        return;
    }
    detail::SendError(ex.res, 404, "not_found", "no such route: " + ex.target.rawPath);
}

bool SampleService::Impl::RouteControl(Exchange& ex) {
    const auto& req = ex.req;
    auto& res = ex.res;
    if (!detail::IsLoopbackIp(req.remote_addr) ||
        !detail::IsLoopbackHostHeader(req.get_header_value("Host"))) {
        detail::SendError(res, 403, "forbidden", "the control routes answer loopback peers only");
        return true;
    }
    const std::string& path = ex.target.rawPath;
    if (path == "/_control/faults" && req.method == "POST") {
        // A JSON content type keeps a web page from posting here: browsers preflight it.
        if (!StartsWithNoCase(req.get_header_value("Content-Type"), "application/json")) {
            detail::SendError(res, 415, "unsupported_media_type", "send application/json");
            return true;
        }
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !(body.is_object() || body.is_array())) {
            detail::SendError(res, 400, "invalid_request", "the body is no JSON object or array");
            return true;
        }
        std::vector<Fault> added;
        for (const Json& item : body.is_array() ? body : Json::array({body})) {
            if (!item.is_object()) {
                detail::SendError(res, 400, "invalid_request", "a fault is a JSON object");
                return true;
            }
            Fault fault;
            auto kind = ParseFaultKind(item.value("kind", std::string("status")));
            if (!kind) {
                detail::SendError(res, 400, "invalid_request", "unknown fault kind");
                return true;
            }
            fault.kind = *kind;
            try {
                fault.routePrefix = item.value("route", std::string());
                fault.status = item.value("status", 500);
                fault.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
                fault.count = item.value("count", 1);
            } catch (const nlohmann::json::exception&) {
                detail::SendError(res, 400, "invalid_request", "a fault member has the wrong type");
                return true;
            }
            if (fault.status < 100 || fault.status > 599 || fault.count < 1 ||
                fault.delay.count() < 0) {
                detail::SendError(res, 400, "invalid_request",
                                  "status, count or delay out of range");
                return true;
            }
            added.push_back(fault);
        }
        std::lock_guard lock(faultMutex);
        faults.insert(faults.end(), added.begin(), added.end());
        detail::SendJson(res, 200, {{"faults", faults.size()}});
        return true;
    }
    if (path == "/_control/faults" && req.method == "DELETE") {
        std::lock_guard lock(faultMutex);
        faults.clear();
        detail::SendJson(res, 200, {{"faults", 0}});
        return true;
    }
    if (path == "/_control/requests" && (req.method == "GET" || req.method == "DELETE")) {
        std::lock_guard lock(logMutex);
        Json entries = Json::array();
        if (req.method == "GET") {
            for (const auto& entry : log) {
                entries.push_back(
                    {{"method", entry.method}, {"target", entry.target}, {"status", entry.status}});
            }
        } else {
            log.clear();
        }
        detail::SendJson(res, 200, entries);
        return true;
    }
    detail::SendError(res, 404, "not_found", "no such control route");
    return true;
}

SampleService::SampleService(SampleServiceOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

SampleService::~SampleService() {
    Stop();
}

void SampleService::Start() {
    Impl& impl = *_impl;
    std::lock_guard lock(impl.lifecycleMutex);
    if (impl.started || impl.stopping) {
        throw std::runtime_error("the sample service was started already");
    }
    auto address = detail::ParseHostPort(impl.options.listen);
    if (!address) {
        throw std::runtime_error("not an address to listen on: " + impl.options.listen);
    }
    std::string bindHost = address->first == "localhost" ? "127.0.0.1" : address->first;
    if (!detail::IsLoopbackIp(bindHost)) {
        throw std::runtime_error("refusing to listen on " + impl.options.listen +
                                 ": the sample service binds loopback addresses only");
    }
    int port = address->second < 0 ? 0 : address->second;
    if (port == 0) {
        port = impl.server.bind_to_any_port(bindHost);
        if (port < 0) {
            throw std::runtime_error("cannot listen on " + impl.options.listen);
        }
    } else if (!impl.server.bind_to_port(bindHost, port)) {
        throw std::runtime_error("cannot listen on " + impl.options.listen + " (address in use?)");
    }
    impl.host = bindHost;
    impl.port = port;
    impl.ScanMedia();
    auto listening = std::make_shared<std::atomic<bool>>(true);
    impl.thread = std::thread([&impl, listening] {
        impl.server.listen_after_bind();
        *listening = false;
    });
    // Stop() works only once the accept loop runs, so Start() returns only then.
    while (!impl.server.is_running() && *listening) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!impl.server.is_running()) {
        impl.thread.join();
        throw std::runtime_error("cannot listen on " + impl.options.listen);
    }
    impl.started = true;
}

void SampleService::Stop() {
    Impl& impl = *_impl;
    std::lock_guard lock(impl.lifecycleMutex);
    if (!impl.started) {
        return;
    }
    {
        std::lock_guard stopLock(impl.stopMutex);
        impl.stopping = true;
    }
    impl.stopSignal.notify_all();
    impl.server.stop();
    impl.thread.join();
    impl.started = false;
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

const std::string& SampleService::ApplicationId() const {
    return _impl->options.applicationId;
}

const std::string& SampleService::ApplicationSecret() const {
    return _impl->options.applicationSecret;
}

std::string SampleService::IssueToken(const std::string& scope) {
    return _impl->oauth.IssueToken(scope).accessToken;
}

void SampleService::AddFault(Fault fault) {
    std::lock_guard lock(_impl->faultMutex);
    _impl->faults.push_back(std::move(fault));
}

void SampleService::ClearFaults() {
    std::lock_guard lock(_impl->faultMutex);
    _impl->faults.clear();
}

std::vector<LoggedRequest> SampleService::Requests() const {
    std::lock_guard lock(_impl->logMutex);
    return _impl->log;
}

void SampleService::ClearRequests() {
    std::lock_guard lock(_impl->logMutex);
    _impl->log.clear();
}

Catalogue SampleService::CatalogueSnapshot() const {
    std::lock_guard lock(_impl->catalogueMutex);
    return _impl->catalogue;
}

std::filesystem::path DefaultMediaDir() {
    if (const char* env = std::getenv("PLOK_MEDIA_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "scripts" / "gen_media", ec)) {
            return dir / "media";
        }
        if (dir == dir.root_path()) {
            break;
        }
    }
    return {};
}

}  // namespace PlokSample
