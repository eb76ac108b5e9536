#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"

namespace Engine {

// A single-line text input (UTF-8).
class InputField : public Component {
public:
    std::string text;
    std::string placeholder;
    // The most characters (not bytes) that typing or pasting puts in.
    std::size_t characterLimit = 256;
    // Texts offered under the field while it is being typed in; taking one makes it the text, as
    // if it had been typed. The platform shows what is here and changes nothing in it.
    std::vector<std::string> suggestions;
    Event<std::string> onValueChanged;  // after every change by the user, with the new text
    Event<std::string> onEndEdit;       // when the user leaves the field, with its text

    // What the platform's input calls; failing listeners go to the log.
    void SetTextFromUser(std::string value);
    void EndEditFromUser();
};

}  // namespace Engine
