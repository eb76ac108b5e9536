#pragma once

#include <string>

#include "engine/component.h"
#include "engine/event.h"

namespace Engine {

// A push button. The platform's input calls Click when the user presses it while it is shown.
class Button : public Component {
public:
    std::string label;
    bool interactable = true;
    Event<> onClick;

    // Calls the listeners of onClick when interactable; a failing listener goes to the log.
    void Click();
};

}  // namespace Engine
