/*
 * Turns a permission answer into fixed text.
 */
#include "engine/platform.h"

namespace Engine {

const char* PermissionStateName(PermissionState state) noexcept {
    switch (state) {
        case PermissionState::Denied: return "Denied";
        case PermissionState::Granted: return "Granted";
        case PermissionState::ShouldAsk: return "ShouldAsk";
    }
    // Reached only by a value cast from outside the three enumerators.
    return "Unknown";
}

}  // namespace Engine
