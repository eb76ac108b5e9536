/*
 * Turns the outcome of each step of the clip loop into a status with one line of text, a time for
 * the next retry and a notice when the service answers again. StepBegan clears what the last step
 * left pending, and StepEnded sorts the outcome: failed fetches lengthen the retry delay, while
 * steps without a clip feed a count that decides whether the feed is empty. That count belongs to
 * one feed, identified by a key, and starts over when the key changes or a clip plays.
 */
#include "app/service_health.h"

#include <algorithm>

#include "api_client/errors.h"
#include "api_client/model/timeline.h"
#include "app/feed.h"
#include "app/feed_memory.h"

namespace App {

namespace {

bool Has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The HTTP client's failures start with libcurl's text for the failure's code, or are the
// client's own; the first entry that the message holds gives the words.
struct Words {
    const char* part;
    const char* words;
};
// Order matters, and matching is case-sensitive. libcurl's "SSL peer certificate or SSH remote key
// was not OK" holds both "certificate" and "SSL" and gets the certificate words because that entry
// stands higher. Keep specific causes above general ones.
constexpr Words TransportTable[] = {
    {"No route to host", "no route to the host"},
    {"Network is unreachable", "network unreachable"},
    {"Connection timed out", "no answer in time"},
    {"Couldn't connect to server", "connection refused"},
    {"Couldn't resolve host name", "host not found"},
    {"Couldn't resolve proxy name", "proxy not found"},
    {"Timeout was reached", "no answer in time"},
    {"did not complete within its deadline", "no answer in time"},
    {"Server returned nothing", "it closed the connection"},
    {"Failure when receiving data", "connection lost"},
    {"Failed sending data", "connection lost"},
    {"Connection reset", "connection lost"},
    {"certificate", "certificate not trusted"},
    {"SSL", "secure connection failed"},
    {"larger than the limit", "answer too large"},
    {"redirects", "too many redirects"},
    {"Content-Length", "broken answer"},
    {"Weird server reply", "broken answer"},
    {"partial file", "broken answer"},
    {"HTTP2", "broken answer"},
    {"HTTP/2", "broken answer"},
    {"HTTP/0.9", "broken answer"},
    {"Encoding", "broken answer"},
    {"character set", "unreadable text"},
    {"is not valid", "unreadable text"},
    {"Out of memory", "out of memory"},
};

// `failure` must hold an exception, since rethrowing a null pointer is undefined. A disposed
// client is taken as the app closing, not as a failed fetch.
bool CancelledByShutdown(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PlokApi::DisposedClientException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Adding 0.5 before the cut rounds to the nearest whole second for values from zero up: 7.5 gives
// "8 s".
std::string Seconds(double s) {
    return std::to_string(static_cast<long long>(s + 0.5)) + " s";
}

FeedChoice ChoiceOf(const PloksManager& ploks) {
    return {ploks.category, ploks._teg, ploks.isRandom()};
}

}  // namespace

std::string ServiceHealth::TransportWords(std::string_view message) {
    for (const Words& w : TransportTable) {
        if (Has(message, w.part)) return w.words;
    }
    return "network failure";
}

// Handlers are tried from top to bottom, so the one for std::exception has to stay below the
// client's own types, or it would take those derived from it and lose their wording.
std::string ServiceHealth::FailureText(std::exception_ptr failure,
                                       const PloksManager& ploks) const {
    try {
        std::rethrow_exception(failure);
    } catch (const PlokApi::TransportException& e) {
        return "Can't reach the service at " + _host + " (" + TransportWords(e.what()) + ").";
    } catch (const PlokApi::DecodeException& e) {
        // An empty path means that no field inside the page is to blame; with the reader's text it
        // tells an absent page from a malformed one.
        if (e.Path().empty() && Has(e.ReaderMessage(), "no timeline page")) {
            return "The service sent an empty page.";
        }
        return "The service sent a page that can't be read.";
    } catch (const PlokApi::HttpStatusException& e) {
        return "The service refused the request (" + std::to_string(e.Status()) +
               (e.ReasonPhrase().empty() ? "" : " " + e.ReasonPhrase()) + ").";
    } catch (const PlokApi::ArgumentException& e) {
        if (e.ParamName() == "tagName") {
            return "Can't ask for tag “" + ploks._teg + "”: a tag can't be blank.";
        }
        return "Can't ask the service for " + FeedText(ChoiceOf(ploks), false) + " (" + e.what() +
               ").";
    } catch (const std::exception& e) {
        return std::string("The request failed (") + e.what() + ").";
    } catch (...) {
        return "The request failed.";
    }
}

// Category 1 with tag "cats" in order gives "1/cats/order". Switching to random changes the key,
// so it counts as another feed.
std::string ServiceHealth::FeedKey(const PloksManager& ploks) {
    return std::to_string(static_cast<int>(ploks.category)) + "/" + ploks.teg() +
           (ploks.isRandom() ? "/random" : "/order");
}

void ServiceHealth::Set(Status status, std::string line) {
    _status = status;
    _line = std::move(line);
}

void ServiceHealth::StepBegan(const PloksManager& ploks) {
    FeedMayHaveChanged(ploks);
    // The step answers for itself, whoever started it.
    _retryAt.reset();
    // Only Stopped is cleared here. A Failing or Refused line stays up during the new attempt,
    // until its outcome is known.
    if (_status == Status::Stopped) Set(Status::None, "");
}

void ServiceHealth::FeedMayHaveChanged(const PloksManager& ploks) {
    std::string feed = FeedKey(ploks);
    if (feed == _feed) return;
    _feed = std::move(feed);
    ResetEmptyFeed();
    // Empty speaks of the old feed and goes with it; the other statuses do not depend on the feed
    // and stay.
    if (_status == Status::Empty) Set(Status::None, "");
}

void ServiceHealth::ClipPlaying() {
    _retryAt.reset();
    ResetEmptyFeed();
    if (_status != Status::None) Set(Status::None, "");
}

// The service answered (a page or a refusal).
void ServiceHealth::Answered(const PloksManager&) {
    // The notice has to come before the flag is cleared, and it is given once for each spell of
    // being unreachable.
    if (_unreachable && onNotice) onNotice("The service at " + _host + " answers again.");
    _unreachable = false;
    // The next failed fetch starts again from the shortest delay.
    _attempt = 0;
    _retryAt.reset();
}

void ServiceHealth::StepEnded(const StepOutcome& outcome, const PloksManager& ploks, double now,
                              const Refusal& refusal) {
    if (_quitting) return;
    using Kind = StepOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Busy: return;
        case Kind::FetchFailed: {
            // Checked before the attempt is counted, so closing the app neither schedules a retry
            // nor shows a failure.
            if (CancelledByShutdown(outcome.failure)) return;
            ++_attempt;
            const double longest = std::chrono::duration<double>(LongestRetry).count();
            double delay = std::chrono::duration<double>(FirstRetry).count();
            // The delay doubles with each failure in a row. If the first were 5 s and the longest
            // 60 s, five failures would give 5, 10, 20, 40 and 60, the last cut down from 80.
            // Stopping at the longest also keeps a long outage from doubling without end.
            for (int i = 1; i < _attempt && delay < longest; ++i) delay *= 2;
            delay = std::min(delay, longest);
            _retryAt = now + delay;
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const PlokApi::TransportException&) {
                // Any other kind of failure clears the flag, so the notice in Answered needs the
                // latest failed fetch to have been a transport failure.
                _unreachable = true;
            } catch (...) {
                _unreachable = false;
            }
            Set(Status::Failing,
                FailureText(outcome.failure, ploks) + " Trying again in " + Seconds(delay) + ".");
            return;
        }
        case Kind::Failed: {
            // No retry is scheduled after this kind of failure; the Stopped line stays until
            // another step begins or a clip plays.
            _retryAt.reset();
            std::string what = "a failure of unknown type";
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            Set(Status::Stopped, "Stopped: " + what);
            return;
        }
        case Kind::Refused:
            Answered(ploks);
            Set(Status::Refused,
                "The service refused the request (" + std::to_string(refusal.status) +
                    (refusal.reason.empty() ? "" : " " + refusal.reason) + "), still trying");
            return;
        case Kind::PageEnd:
        case Kind::NoVideo:
            Answered(ploks);
            // Empty is left alone here, because CountNothing returns early on it and the line then
            // stays as it is.
            if (_status == Status::Failing || _status == Status::Refused) Set(Status::None, "");
            CountNothing(ploks);
            return;
        case Kind::ClipShown:
            Answered(ploks);
            ClipPlaying();
            return;
    }
}

void ServiceHealth::ResetEmptyFeed() {
    _nothing = 0;
    _passStart.reset();
    _lastPosition.reset();
    _wrapped = false;
    _lastPage = nullptr;
}

void ServiceHealth::CountNothing(const PloksManager& ploks) {
    FeedMayHaveChanged(ploks);
    if (_status == Status::Empty) return;
    ++_nothing;
    bool empty = false;
    const auto& page = ploks.searchResult;
    // The page's address only tells whether it is a new one, so each page's total is looked at
    // once while the steps stay on it.
    if (page && page.get() != _lastPage) {
        _lastPage = page.get();
        empty = page->TotalPages <= 0;
    }
    if (ploks.isRandom()) {
        // Random order has no position that comes round, so a plain count of steps without a clip
        // decides.
        empty = empty || _nothing >= static_cast<std::uint64_t>(EmptyRandomSteps);
    } else {
        // One whole pass in order: the position has come round past where it was first seen.
        const std::pair<int, int> position{ploks.pageNum, ploks.plokNum};
        if (!_passStart) _passStart = position;
        // Pairs compare by page first, then by clip. Starting at (3, 2), a move from (5, 1) to (1,
        // 1) marks the wrap, and the pass is complete once the position is at (3, 2) or beyond.
        if (_lastPosition && position < *_lastPosition) _wrapped = true;
        _lastPosition = position;
        empty = empty || (_wrapped && position >= *_passStart);
        // No pass is longer than this, whatever the positions seen.
        const auto bound = static_cast<std::uint64_t>(std::max(ploks.totalPages, 1) + 1) *
                           static_cast<std::uint64_t>(ploks.perPage + 1);
        // With 3 pages of 20 clips the bound is 4 * 21 = 84 steps. A total of zero pages counts as
        // one, so the bound stays above zero.
        empty = empty || _nothing >= bound;
    }
    if (empty) {
        Set(Status::Empty, "No clips for " + FeedText(ChoiceOf(ploks), false) + ", still looking");
    }
}

}  // namespace App
