#pragma once

#include <chrono>
#include <cstdint>

namespace Engine {

// The frame's clock, as the frame loop advanced it at the start of the current frame. Time is an
// input of the loop: nothing here reads the wall clock. Before the first frame everything is 0.
class FrameTime {
public:
    using Duration = std::chrono::nanoseconds;

    // Seconds since start, scaled by the time scale: "the frame's time".
    float Time() const noexcept { return Seconds(_scaled); }
    // Seconds since start, unscaled.
    float RealtimeSinceStartup() const noexcept { return Seconds(_real); }
    float DeltaTime() const noexcept { return Seconds(_scaledDelta); }
    float UnscaledDeltaTime() const noexcept { return Seconds(_realDelta); }
    // Frames begun since start; the first frame is 1.
    std::uint64_t FrameCount() const noexcept { return _frame; }

    float TimeScale() const noexcept { return _timeScale; }
    // Negative values count as 0 (time stands still).
    void SetTimeScale(float scale) noexcept { _timeScale = scale > 0 ? scale : 0; }

    // Exact clocks, for waits.
    Duration ScaledSinceStart() const noexcept { return _scaled; }
    Duration RealSinceStart() const noexcept { return _real; }

    // Called by the frame loop once per frame with the unscaled time since the last frame. The
    // scaled clock takes at most `MaximumDelta` of it, so a stall does not skip the game ahead.
    void Advance(Duration realDelta) noexcept;

    static constexpr Duration MaximumDelta = std::chrono::milliseconds(333);

private:
    static float Seconds(Duration d) noexcept {
        return static_cast<float>(std::chrono::duration<double>(d).count());
    }

    Duration _scaled{0};
    Duration _real{0};
    Duration _scaledDelta{0};
    Duration _realDelta{0};
    std::uint64_t _frame = 0;
    float _timeScale = 1.0f;
};

}  // namespace Engine
