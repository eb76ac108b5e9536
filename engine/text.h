#pragma once

#include <string>

#include "engine/component.h"

namespace Engine {

// A text element; platforms that draw show `text` while its scene object is shown.
class Text : public Component {
public:
    std::string text;
};

}  // namespace Engine
