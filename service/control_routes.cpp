// Test controls under /_control/ (faults and the request log), and the faults themselves.
#include <limits>

#include "service/detail/ascii.h"
#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::HttpReply;
using detail::Json;

namespace {

// The id has no value, so a JSON parser fails at the brace after the colon. FaultReply sends the
// text with status 200 and a JSON type, so only parsing shows the fault.
constexpr const char* kMalformedBody = "{\"page\":1,\"ploks\":[{\"id\":}]}";

// A whole number member within [low, high], `fallback` when absent; nothing for another type or
// a value out of range (which a plain conversion would wrap, or for a float leave undefined).
std::optional<long long> IntegerMember(const Json& item, const char* key, long long fallback,
                                       long long low, long long high) {
    auto found = item.find(key);
    if (found == item.end()) {
        return fallback;
    }
    // A float such as 500.0 is refused, not rounded. An unsigned value is compared as unsigned
    // first: 18446744073709551615 read straight into a long long would become -1. The cast of
    // `high` needs a limit that is not negative.
    if (!found->is_number_integer() ||
        (found->is_number_unsigned() &&
         found->get<std::uint64_t>() > static_cast<std::uint64_t>(high))) {
        return std::nullopt;
    }
    const long long value = found->get<long long>();
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// An absent member gives the fallback, while a present one of another type, null included, gives
// nothing. The caller can so tell a member left out from a wrong one.
std::optional<std::string> TextMember(const Json& item, const char* key, const char* fallback) {
    auto found = item.find(key);
    if (found == item.end()) {
        return fallback;
    }
    if (!found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// One fault as the control route takes it; the message of its refusal, or nothing.
std::optional<std::string> ReadFault(const Json& item, std::vector<Fault>& added) {
    if (!item.is_object()) {
        return "a fault is a JSON object";
    }
    // A missing kind means "status". A kind that is no text and a name that is not known both end
    // in the same refusal.
    auto kindName = TextMember(item, "kind", "status");
    auto kind = kindName ? ParseFaultKind(*kindName) : std::nullopt;
    if (!kind) {
        return "unknown fault kind";
    }
    // Without a route the prefix is empty, and since every path starts with the empty text, such a
    // fault fits whatever path TakeFault is given.
    auto route = TextMember(item, "route", "");
    if (!route) {
        return "route is a text";
    }
    // The defaults make {} a valid fault: status 500, once, without delay. All three are read
    // before the check because they share one message.
    auto status = IntegerMember(item, "status", 500, 100, 599);
    auto count = IntegerMember(item, "count", 1, 1, std::numeric_limits<int>::max());
    auto delay = IntegerMember(item, "delay_ms", 0, 0, kMaxFaultDelay.count());
    if (!status || !count || !delay) {
        return "status (100 to 599), count (1 or more) and delay_ms (0 to " +
               std::to_string(kMaxFaultDelay.count()) + ") are whole numbers in range";
    }
    Fault fault;
    fault.kind = *kind;
    fault.routePrefix = std::move(*route);
    fault.status = static_cast<int>(*status);
    fault.count = static_cast<int>(*count);
    fault.delay = std::chrono::milliseconds(*delay);
    added.push_back(std::move(fault));
    return std::nullopt;
}

// A JSON object or array of faults, read where it lies.
std::optional<std::string> ReadFaults(const Json& body, std::vector<Fault>& added) {
    if (!body.is_array()) {
        return ReadFault(body, added);
    }
    // Stops at the first refusal. Faults read before it stay in `added`, which RouteControl then
    // drops. An empty array adds nothing and is accepted.
    for (const Json& item : body) {
        if (auto refusal = ReadFault(item, added)) {
            return refusal;
        }
    }
    return std::nullopt;
}

}  // namespace

// These are the names the control route takes; ParseFaultKind compares against them, so the two
// directions cannot differ.
std::string_view FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Status: return "status";
        case FaultKind::Delay: return "delay";
        case FaultKind::TruncatedBody: return "truncated_body";
        case FaultKind::MalformedBody: return "malformed_body";
        case FaultKind::EmptyBody: return "empty_body";
        case FaultKind::DropConnection: return "drop_connection";
    }
    // Reached only by a value that is none of the enumerators.
    return "status";
}

// A new kind must join this list as well as the switch in FaultKindName, or its name is refused as
// unknown.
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

// Takes one use from the first fault, in queue order, whose prefix fits the path. With count 2,
// two fitting requests get the fault and the second removes it.
std::optional<Fault> SampleService::Impl::TakeFault(const std::string& rawPath) {
    // Spares requests the mutex while no faults are set. The count is only a hint: the list itself
    // is read under the lock below.
    if (faultCount.load(std::memory_order_acquire) == 0) {
        return std::nullopt;
    }
    Async::MutexLock lock(faultMutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (rawPath.starts_with(it->routePrefix)) {
            // Copied before the count drops, because erasing would destroy the entry. The copy
            // still shows the count from before this use.
            Fault taken = *it;
            if (--it->count <= 0) {
                faults.erase(it);
                faultCount = faults.size();
            }
            return taken;
        }
    }
    return std::nullopt;
}

// Builds the answer in a lambda that runs either at once or after the delay. It holds `fault` by
// value, since the caller's reference may end before a delayed run, but `this` and `req` must
// outlive the wait.
HttpReply SampleService::Impl::FaultReply(const detail::HttpRequest& req, const Fault& fault) {
    // Runs when the fault is taken, before the delay starts, not when the answer goes out.
    if (fault.onTaken) fault.onTaken();
    // The server keeps `req` until the delayed reply is done.
    auto answer = [this, &req, fault] {
        HttpReply reply;
        Exchange ex = MakeExchange(req, reply.response);
        ex.faulted = true;
        auto& res = reply.response;
        switch (fault.kind) {
            // The request is answered by its usual route; the waiting itself is done below,
            // through `afterDelay`.
            case FaultKind::Delay:
                Route(ex);
                detail::EncodeAnswer(req, res, nullptr);
                break;
            case FaultKind::Status:
                detail::SendError(res, fault.status, "injected_fault",
                                  "status " + std::to_string(fault.status) + " on demand");
                break;
            case FaultKind::MalformedBody:
                res.status = 200;
                res.SetContent(kMalformedBody, detail::kJsonType);
                break;
            case FaultKind::EmptyBody:
                res.status = 200;
                res.SetContent("", detail::kJsonType);
                break;
            // Logged with status 0 because no status line is sent. The early return keeps the
            // common Log call below from adding a second entry.
            case FaultKind::DropConnection:
                Log(req, 0);
                reply.then = HttpReply::Then::Drop;
                return reply;
            // The head is written by hand because it must state the full length while half the
            // body follows, rounded down: a body of 1001 bytes is announced as 1001 and 500 are
            // sent before the connection closes. The log gets the status the route chose.
            case FaultKind::TruncatedBody: {
                ex.wholeBody = true;
                Route(ex);
                const std::string& body = res.Body();
                std::string type = res.Header("Content-Type");
                std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                                   detail::ReasonPhrase(res.status) + "\r\n";
                if (!type.empty()) {
                    head += "Content-Type: " + type + "\r\n";
                }
                head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
                head += "Connection: close\r\n\r\n";
                head.append(body, 0, body.size() / 2);
                Log(req, res.status);
                reply.then = HttpReply::Then::RawAndClose;
                reply.raw = std::move(head);
                return reply;
            }
        }
        Log(req, res.status);
        return reply;
    };
    // Any kind can carry a delay, not just Delay: a Status fault with 503 and 200 ms waits 200 ms
    // and then answers 503. Logging sits in the lambda too, so the entry appears after the wait.
    if (fault.delay.count() > 0) {
        HttpReply later;
        later.delay = fault.delay;
        later.afterDelay = answer;
        return later;
    }
    return answer();
}

void SampleService::Impl::RouteControl(Exchange& ex) {
    const auto& req = ex.req;
    auto& res = ex.res;
    // Both checks must pass. A browser on this machine also connects from a loopback address, but
    // a page under another host name sends that name in Host.
    if (!detail::IsLoopbackIp(req.remoteIp) || !detail::IsLoopbackHostHeader(req.Header("Host"))) {
        detail::SendError(res, 403, "forbidden", "the control routes answer loopback peers only");
        return;
    }
    const std::string& path = ex.target.rawPath;
    if (path == "/_control/faults" && req.method == "POST") {
        // A JSON content type keeps a web page from posting here: browsers preflight it.
        if (!detail::StartsWithIgnoringCase(req.Header("Content-Type"), "application/json")) {
            detail::SendError(res, 415, "unsupported_media_type", "send application/json");
            return;
        }
        detail::JsonBody body = detail::ParseJsonBody(req.body);
        if (!body.json) {
            detail::SendError(res, 400, "invalid_request", body.refusal);
            return;
        }
        // Valid JSON such as 5 or "x" ends here, so ReadFaults sees either one object or an array.
        if (!(body.json->is_object() || body.json->is_array())) {
            detail::SendError(res, 400, "invalid_request", "the body is no JSON object or array");
            return;
        }
        std::vector<Fault> added;
        if (auto refusal = ReadFaults(*body.json, added)) {
            detail::SendError(res, 400, "invalid_request", *refusal);
            return;
        }
        // The whole body has been read by now, so a refusal in its third fault leaves the queue as
        // it was. The lock also covers the reply, which reports the full queue: 2 waiting and 3
        // added give 5.
        Async::MutexLock lock(faultMutex);
        // Appended at the end, so where prefixes overlap, faults posted earlier are used up first.
        faults.insert(faults.end(), added.begin(), added.end());
        faultCount = faults.size();
        detail::SendJson(res, 200, {{"faults", faults.size()}});
        return;
    }
    if (path == "/_control/faults" && req.method == "DELETE") {
        Async::MutexLock lock(faultMutex);
        faults.clear();
        faultCount = 0;
        detail::SendJson(res, 200, {{"faults", 0}});
        return;
    }
    // GET lists the log and leaves it in place; DELETE clears it and answers with an empty array.
    if (path == "/_control/requests" && (req.method == "GET" || req.method == "DELETE")) {
        Async::MutexLock lock(logMutex);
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
        return;
    }
    // A known path with another method, such as PUT on the faults, also ends here with 404.
    detail::SendError(res, 404, "not_found", "no such control route");
}

}  // namespace PlokSample
