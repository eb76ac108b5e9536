#pragma once

#include <charconv>
#include <string>

namespace App {

// A float's default text form in the log: the shortest text that reads back as the same value
// ("0.64", "120.04").
inline std::string FloatText(float value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

}  // namespace App
