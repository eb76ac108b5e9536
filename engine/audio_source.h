#pragma once

#include <memory>

#include "engine/component.h"
#include "engine/platform.h"

namespace Engine {

// Plays an audio clip through the platform's audio output.
class AudioSource : public Component {
public:
    const std::shared_ptr<AudioClip>& Clip() const noexcept { return _clip; }
    void SetClip(std::shared_ptr<AudioClip> clip);  // nullptr removes it
    void Play();
    void Stop();

    IAudioOutput& Output() const;

private:
    mutable std::unique_ptr<IAudioOutput> _output;
    std::shared_ptr<AudioClip> _clip;
};

}  // namespace Engine
