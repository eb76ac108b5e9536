#pragma once

#include <cstdint>
#include <exception>

#include "app/i_manager.h"
#include "async/fire_and_forget.h"
#include "engine/component.h"
#include "engine/event.h"

namespace App {

enum class eSystemManagerStatus : std::int32_t {
    ready = 0,
    loading = 1,
};

// How one loop step ended, as the clip loop tells whoever listens. Telling changes nothing
// that the step does or logs.
struct StepOutcome {
    enum class Kind {
        Busy,         // another step was past its start: this one ended there
        Failed,       // a failure outside the fetch; `failure` says which
        FetchFailed,  // the page could not be fetched; `failure` says why
        Refused,      // the service answered without a page: started over
        PageEnd,    // the position lay past the page's clips (a page without any too): started over
        NoVideo,    // the clip has no shareable video: started over with the next
        ClipShown,  // the clip went to the player
    };
    Kind kind = Kind::Busy;
    std::exception_ptr failure;  // the failure that also leaves the step (Failed, FetchFailed)
};

// The clip loop.
class SystemManager : public Engine::Component, public IManager {
public:
    eSystemManagerStatus status = eSystemManagerStatus::ready;

    // Keeps the screen awake, vertical sync off, 25 frames per second.
    void Init() override;
    // One step of the loop; returns at its first wait and nobody waits for its end. A failure
    // ends the step and goes to the main thread's handler, which logs it.
    Async::FireAndForget ShowNewPlok();
    // Shows the current clip's title.
    void SetPlokInfo();

    // Each step tells that it began, before anything else, and then how it ended, once, before
    // it starts over or its failure leaves it. Main thread; a failing listener is logged.
    Engine::Event<> stepBegan;
    Engine::Event<StepOutcome> stepEnded;

private:
    void Tell(StepOutcome::Kind kind, std::exception_ptr failure = nullptr);
};

}  // namespace App
