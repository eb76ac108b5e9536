#pragma once

#include "engine/platform.h"

namespace Engine {

// Values of the screen's sleep timeout besides a number of seconds.
namespace SleepTimeout {
inline constexpr int NeverSleep = -1;
inline constexpr int SystemSetting = -2;
}  // namespace SleepTimeout

// The display settings of the running app. Each write is applied to the platform at once.
class ScreenSettings {
public:
    explicit ScreenSettings(IScreen& screen) : _screen(screen) {}

    int SleepTimeout() const noexcept { return _sleepTimeout; }
    void SetSleepTimeout(int value);
    // 0: no vertical sync; n: wait for n vertical blanks per frame.
    int VSyncCount() const noexcept { return _vSyncCount; }
    void SetVSyncCount(int value);
    // Frames per second the loop aims at; -1: the platform's default.
    int TargetFrameRate() const noexcept { return _targetFrameRate; }
    void SetTargetFrameRate(int value);

private:
    IScreen& _screen;
    int _sleepTimeout = SleepTimeout::SystemSetting;
    int _vSyncCount = 1;
    int _targetFrameRate = -1;
};

}  // namespace Engine
