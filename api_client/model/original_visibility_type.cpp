/*
 * Maps visibility values to the service's names and back, with the switch as the one place that
 * holds the names.
 */
#include "api_client/model/original_visibility_type.h"

namespace PlokApi::Enums {

std::string_view ToString(OriginalVisibilityType value) noexcept {
    switch (value) {
        case OriginalVisibilityType::public_: return "public";
        case OriginalVisibilityType::friend_: return "friend";
        case OriginalVisibilityType::unlisted: return "unlisted";
        case OriginalVisibilityType::private_: return "private";
    }
    // Reached by a number outside the enum, such as a cast 0.
    return {};
}

std::optional<OriginalVisibilityType> ParseOriginalVisibilityType(std::string_view name) noexcept {
    // A new member must join this list too, or its name won't parse. The match is exact: "Public"
    // gives nothing.
    for (auto value : {OriginalVisibilityType::public_, OriginalVisibilityType::friend_,
                       OriginalVisibilityType::unlisted, OriginalVisibilityType::private_}) {
        if (ToString(value) == name) return value;
    }
    return std::nullopt;
}

}  // namespace PlokApi::Enums
