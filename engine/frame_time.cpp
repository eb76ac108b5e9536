/*
 * Feeds one measured frame delta into two clocks.
 */
#include "engine/frame_time.h"

#include <algorithm>
#include <cmath>

namespace Engine {

void FrameTime::Advance(Duration realDelta) noexcept {
    if (realDelta < Duration{0}) realDelta = Duration{0};
    // At scale 0.5, a 500 ms stall adds 166.5 ms to the scaled clock but 500 ms to the real one.
    const Duration capped = std::min(realDelta, Duration{MaximumDelta});
    const double scaled = static_cast<double>(capped.count()) * static_cast<double>(_timeScale);
    _scaledDelta = Duration{static_cast<Duration::rep>(std::llround(scaled))};
    _realDelta = realDelta;
    _scaled += _scaledDelta;
    _real += _realDelta;
    ++_frame;
}

}  // namespace Engine
