#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/i_manager.h"
#include "engine/component.h"
#include "engine/coroutine.h"
#include "engine/event.h"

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

// What playback tells whoever listens, each right after it happened.
enum class PlayerChange {
    Paused,      // Pause written true
    Resumed,     // Pause written false
    Stopped,     // Stop(): torn down, the noise screen shows
    Started,     // the playback task asked the video to play
    VideoShown,  // the playback task swapped the noise screen for the video; its countdown begins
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
    // Pauses (true) or resumes (false) the video player and sets `status` to match, whatever it
    // was.
    void Pause(bool value);

    void Init() override;
    // Starts the playback task.
    void Play();
    // The playback task: open, start, swap the noise screen for the video, keep the clip on
    // screen for its play time, then ask the clip loop for the next clip.
    Engine::Coroutine PlayPlok();
    // Tears playback down: the noise screen shows again and the clip loop is ready.
    void Stop();

    // The play time for a clip of `duration` seconds, in float32: d = duration - 1; d * n for
    // the largest whole n with d * n <= 10 when d > 0, else d. A duration that is missing, not a
    // number or not finite counts as d <= 0, 0 (the next clip follows at once).
    static float PlayTime(const std::optional<std::string>& duration);

    // Main thread; telling changes nothing that playback does, and a failing listener is
    // logged.
    Engine::Event<PlayerChange> changed;

private:
    void Tell(PlayerChange change);
};

}  // namespace App
