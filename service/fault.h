#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace PlokSample {

enum class FaultKind {
    Status,          // answer `status` with a small JSON error body instead of the real answer
    Delay,           // wait `delay`, then answer as usual
    TruncatedBody,   // the real status and headers, then half the body, then close the connection
    MalformedBody,   // 200 with a JSON content type and a body that is not JSON
    EmptyBody,       // 200 with a JSON content type and no body at all
    DropConnection,  // close the connection without answering
};

// The longest that a fault holds an answer back: a test needs seconds, and an answer held for
// ever would hold its connection, one of a bounded number, for ever.
inline constexpr std::chrono::milliseconds kMaxFaultDelay{60000};

// A fault for the next `count` requests whose raw path starts with `routePrefix` (every route
// when empty; the control routes never). `delay` applies before any kind, not only Delay.
struct Fault {
    std::string routePrefix;
    FaultKind kind = FaultKind::Status;
    int status = 500;
    std::chrono::milliseconds delay{0};
    int count = 1;
    // Called on a server thread when the fault takes a request, before its answer is held back
    // or broken: lets a test act once a request is caught rather than after a guessed wait.
    std::function<void()> onTaken{};
};

// "status", "delay", "truncated_body", "malformed_body", "empty_body", "drop_connection".
std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view name);

}  // namespace PlokSample
