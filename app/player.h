#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/i_manager.h"
#include "engine/component.h"

namespace Engine {
class AudioClip;
class VideoPlayer;
}  // namespace Engine

namespace App {

enum class ePlayerManagerStatus : std::int32_t {
    playing = 0,
    paused = 1,
    stopped = 2,
};

// Drives the scene's one video player.
class PlayerManager : public Engine::Component, public IManager {
public:
    Engine::VideoPlayer* videoPlayer = nullptr;  // set in the scene
    bool _paused = false;
    ePlayerManagerStatus status = ePlayerManagerStatus::stopped;
    std::optional<std::string> videoUrl;
    std::optional<std::string> audioUrl;
    std::shared_ptr<Engine::AudioClip> audioFile;
    float durration = 10.0f;

    bool Pause() const noexcept { return _paused; }
    void Pause(bool value);

    void Init() override;
};

}  // namespace App
