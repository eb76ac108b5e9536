/*
 * Keeps the latest value of each display setting and passes it on to the screen, even when it
 * equals the old one.
 */
#include "engine/screen_settings.h"

namespace Engine {

void ScreenSettings::SetSleepTimeout(int value) {
    _sleepTimeout = value;
    _screen.ApplySleepTimeout(value);
}

void ScreenSettings::SetVSyncCount(int value) {
    _vSyncCount = value;
    _screen.ApplyVSyncCount(value);
}

void ScreenSettings::SetTargetFrameRate(int value) {
    _targetFrameRate = value;
    _screen.ApplyTargetFrameRate(value);
}

}  // namespace Engine
