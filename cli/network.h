#pragma once

// The commands that talk to the service: one PlokService per command, and the answer's status
// watched, so that a status that is no success fails the command whichever operation it was.

#include <memory>
#include <optional>
#include <string>

#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "async/thread_safety.h"
#include "cli/cli.h"
#include "cli/token.h"

namespace PlokCli {

// The last final answer of a client: its status and, for a 4xx answer, the message that its
// body gives ({"message": "…"}, else "error_description" or "error"). Safe to share with the
// client's threads.
class AnswerWatch {
public:
    AnswerWatch();
    // Keeps every later answer of `client`.
    void Watch(PlokApi::HttpClient& client);

    // Throws the http-status failure when the last answer's status was no success (not 2xx).
    void RequireSuccess() const;
    // The http-status failure, with the answer's message when it has one.
    [[noreturn]] void Fail(const PlokApi::HttpStatusException& failure) const;

private:
    struct Answer {
        Async::Mutex mutex;
        std::optional<int> status PLOK_GUARDED_BY(mutex);
        std::string reasonPhrase PLOK_GUARDED_BY(mutex);
        std::string message PLOK_GUARDED_BY(mutex);
    };
    std::shared_ptr<Answer> _last;
};

// The service's own words for a failed request in the body of its answer, if it has some: at
// most a line, safe for a terminal.
std::string MessageOfAnswer(const std::string& body);

// The result of `operation(service)` (a task) with a PlokService of the context's settings and
// the stored token. Fails as the strict operations do when the answer's status is no success,
// also where the operation gives no record for it.
template <class Operation>
auto Fetch(Context& context, Operation&& operation);

// ---- implementation ----------------------------------------------------------------------------

template <class Operation>
auto Fetch(Context& context, Operation&& operation) {
    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    AnswerWatch watch;
    watch.Watch(*service.Client());
    try {
        auto result = Async::SyncWait(operation(service));
        watch.RequireSuccess();
        return result;
    } catch (const PlokApi::HttpStatusException& failure) {
        watch.Fail(failure);
    }
}

}  // namespace PlokCli
