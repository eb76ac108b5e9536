#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace PlokApi::Enums {

// Visibility of a clip. It travels as text: the member's name ("public"); the numbers never
// travel. The names the service uses are C++ keywords, so the members carry a trailing
// underscore where needed; `ToString` and `Parse` use the service's names.
enum class OriginalVisibilityType : int32_t {
    public_ = 1,
    friend_ = 2,
    unlisted = 3,
    private_ = 4,
};

std::string_view ToString(OriginalVisibilityType value) noexcept;
std::optional<OriginalVisibilityType> ParseOriginalVisibilityType(std::string_view name) noexcept;

}  // namespace PlokApi::Enums
