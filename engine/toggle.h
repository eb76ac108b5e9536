#pragma once

#include <string>

#include "engine/component.h"
#include "engine/event.h"

namespace Engine {

// An on/off switch.
class Toggle : public Component {
public:
    std::string label;
    bool isOn = false;
    Event<bool> onValueChanged;  // after each change by the user, with the new state

    // What the platform's input calls; nothing happens when the state stays the same.
    void SetIsOnFromUser(bool value);
};

}  // namespace Engine
