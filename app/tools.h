#pragma once

#include <string>
#include <string_view>

namespace App {

// Helpers of the players.
class tools {
public:
    // A decimal number with a point as separator, whatever the locale. Blanks around the number
    // and a leading "+" are allowed. Throws std::invalid_argument for text that is not a number
    // and std::out_of_range for one beyond a float.
    static float GetFloat(std::string_view value);

    // Re-indents one JSON text by two spaces per level, keeping every token as written. Throws
    // the JSON reader's failure (PlokApi::DecodeException) for text that is not JSON.
    static std::string JsonPrettify(std::string_view json);
};

}  // namespace App
