#pragma once

#include "engine/component.h"

namespace Engine {

class VideoPlayer;

// A backdrop behind a group of controls.
class Panel : public Component {};

// The surface on which a video player's picture is drawn.
class VideoScreen : public Component {
public:
    VideoPlayer* source = nullptr;
};

// A surface showing TV noise.
class NoiseScreen : public Component {};

}  // namespace Engine
