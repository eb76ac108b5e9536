#pragma once

#include <cstdint>

#include "app/i_manager.h"
#include "async/fire_and_forget.h"
#include "engine/component.h"

namespace App {

enum class eSystemManagerStatus : std::int32_t {
    ready = 0,
    loading = 1,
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
};

}  // namespace App
