#pragma once

#include <string>

#include "engine/component.h"
#include "engine/event.h"

namespace Engine {

// A single-line text input (UTF-8).
class InputField : public Component {
public:
    std::string text;
    std::string placeholder;
    Event<std::string> onValueChanged;  // after every change by the user, with the new text
    Event<std::string> onEndEdit;       // when the user leaves the field, with its text

    // What the platform's input calls; failing listeners go to the log.
    void SetTextFromUser(std::string value);
    void EndEditFromUser();
};

}  // namespace Engine
