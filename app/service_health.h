#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/system.h"

namespace App {

class PloksManager;

// What the channel tells people of the service, and when it tries the service again, learnt
// from each loop step's outcome. It starts nothing itself: its owner starts the retry once it
// is due and the channel is not held.
//
// - A fetch that fails, whatever the failure (no answer, a page that cannot be read, an empty
//   answer, a request that cannot be made), is tried again after 1 s, then 2, 4, ... up to 30 s,
//   and the line says why and when, for people.
// - A refused request and a feed with nothing to play start over at once by themselves (the
//   managers do that); the line says so while it lasts. Every line clears when a clip plays.
// - A failure outside the fetch is told ("Stopped: ..."), and the channel waits for the user.
// - Work cut short by the shutdown ends without a word.
class ServiceHealth {
public:
    static constexpr std::chrono::seconds FirstRetry{1};
    static constexpr std::chrono::seconds LongestRetry{30};
    // Steps in a row in random order that found nothing playable before the feed counts as empty.
    static constexpr int EmptyRandomSteps = 25;

    // The last answer with a status other than success, as the client saw it.
    struct Refusal {
        int status = 0;
        std::string reason;
    };

    // `serviceHost` as the channel was given it (host or host:port), for the texts.
    explicit ServiceHealth(std::string serviceHost) : _host(std::move(serviceHost)) {}

    // `now` in seconds on any steady clock of the owner's.
    void StepBegan(const PloksManager& ploks);
    // `refusal`: the last answer that was not a success (for a Refused outcome).
    void StepEnded(const StepOutcome& outcome, const PloksManager& ploks, double now,
                   const Refusal& refusal);
    // The feed kind, tag or order may have changed: a line about another feed's clips goes.
    void FeedMayHaveChanged(const PloksManager& ploks);
    // A clip plays that no step brought (the clip before, again): the line goes, and so does
    // the pending retry, which the clip's end brings anyway.
    void ClipPlaying();
    void Quitting() noexcept { _quitting = true; }

    bool RetryPending() const noexcept { return _retryAt.has_value(); }
    bool RetryDue(double now) const noexcept { return _retryAt && now >= *_retryAt; }
    // The owner starts the pending retry now.
    void RetryStarting() noexcept { _retryAt.reset(); }

    // The status line; empty while all is well.
    const std::string& Line() const noexcept { return _line; }
    // One-off lines for a log that keeps them: the service answers again.
    std::function<void(const std::string&)> onNotice;

    // Short words for a transport failure's message: "connection refused", "host not found".
    static std::string TransportWords(std::string_view message);
    // The failure for people, without the retry: "Can't reach the service at HOST (connection
    // refused)."
    std::string FailureText(std::exception_ptr failure, const PloksManager& ploks) const;

private:
    enum class Status { None, Failing, Refused, Empty, Stopped };
    void Set(Status status, std::string line);
    void Answered(const PloksManager& ploks);
    void ResetEmptyFeed();
    void CountNothing(const PloksManager& ploks);
    static std::string FeedKey(const PloksManager& ploks);

    std::string _host;
    bool _quitting = false;
    Status _status = Status::None;
    std::string _line;
    int _attempt = 0;           // failed fetches in a row
    bool _unreachable = false;  // the last failure was the transport's
    std::optional<double> _retryAt;

    std::string _feed;           // the feed the counts below are for
    std::uint64_t _nothing = 0;  // pages since a clip last played
    const void* _lastPage = nullptr;
    std::optional<std::pair<int, int>> _passStart, _lastPosition;
    bool _wrapped = false;
};

}  // namespace App
