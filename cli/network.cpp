/*
 * Remembers the last answer an HTTP client received and turns an unsuccessful one into a
 * CommandFailure that carries the service's own message. The observer set by Watch fills a shared
 * Answer under its mutex; RequireSuccess and Fail read it later under the same mutex.
 */
#include "cli/network.h"

#include <nlohmann/json.hpp>

#include "cli/output.h"

namespace PlokCli {

namespace {

// Enough for any message a service puts in an error; a larger body is no error message.
constexpr std::size_t kMessageBodyLimit = 64 * 1024;
constexpr std::size_t kMessageLimit = 300;

bool IsSuccess(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

AnswerWatch::AnswerWatch() : _last(std::make_shared<Answer>()) {}

void AnswerWatch::Watch(PlokApi::HttpClient& client) {
    // The observer holds its own share of the Answer, so it can still write after the AnswerWatch
    // is gone, as in Fetch, where the watch is destroyed before the service.
    client.ObserveAnswers([last = _last](const PlokApi::HttpResponse& response) {
        // Only a client error's body is read: it speaks to the user. A success may be large,
        // and a server error's body is often a proxy's page.
        std::string message = response.status >= 400 && response.status <= 499 &&
                                      response.body.size() <= kMessageBodyLimit
                                  ? MessageOfAnswer(response.body)
                                  : std::string();
        Async::MutexLock lock(last->mutex);
        last->status = response.status;
        last->reasonPhrase = response.reasonPhrase;
        last->message = std::move(message);
    });
}

void AnswerWatch::RequireSuccess() const {
    Async::MutexLock lock(_last->mutex);
    // No status means no answer was observed, which counts as no failure here.
    if (!_last->status || IsSuccess(*_last->status)) return;
    std::string text = std::to_string(*_last->status) + " (" + _last->reasonPhrase + ")";
    if (!_last->message.empty()) text += ": " + _last->message;
    throw CommandFailure(PlokApi::ErrorKind::HttpStatus, text);
}

void AnswerWatch::Fail(const PlokApi::HttpStatusException& failure) const {
    std::string text = failure.what();
    {
        Async::MutexLock lock(_last->mutex);
        // The message is added only when the recorded status matches the exception's, so that
        // words from a different answer are not attached.
        if (_last->status == failure.Status() && !_last->message.empty()) {
            text += ": " + _last->message;
        }
    }
    throw CommandFailure(PlokApi::ErrorKind::HttpStatus, text);
}

std::string MessageOfAnswer(const std::string& body) {
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object and so yields no message.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return {};
    for (const char* name : {"message", "error_description", "error"}) {
        auto member = answer.find(name);
        if (member == answer.end() || !member->is_string()) continue;
        std::string text = Printable(member->get<std::string>());
        if (text.empty()) continue;
        if (text.size() > kMessageLimit) {
            // Steps back over UTF-8 continuation bytes so no character is split: a three-byte
            // character starting at byte 299 moves the cut from 300 to 299.
            std::size_t cut = kMessageLimit;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut) + "\u2026";
        }
        return text;
    }
    return {};
}

}  // namespace PlokCli
