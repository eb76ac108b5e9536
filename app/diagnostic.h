#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/plok_service.h"
#include "async/fire_and_forget.h"
#include "engine/component.h"
#include "engine/coroutine.h"

namespace Engine {
class AudioSource;
class Engine;
class SceneObject;
class Text;
class VideoPlayer;
}  // namespace Engine

namespace App {

// The diagnostic player screen: plays the tag feed in an endless loop on its own, without the
// managers, with each clip's html5 video and its separate audio track.
class Test : public Engine::Component {
public:
    std::string _teg;
    bool random = false;
    Engine::SceneObject* VIDEOMONITOR = nullptr;
    Engine::Text* dataText = nullptr;
    int32_t plokNum = 1;
    int32_t pageNum = 1;
    int32_t perPage = 10;
    int32_t totalPloks = 25;
    int32_t totalPages = 99;
    Engine::VideoPlayer* videoPlayer = nullptr;
    Engine::AudioSource* audioSource = nullptr;
    float durration = 0;
    std::shared_ptr<PlokApi::Model::Plok> plokNow;
    std::optional<std::string> videoUrl;
    std::optional<std::string> audioUrl;
    // The screen's own API client, built with an empty access token.
    std::shared_ptr<PlokApi::IPlokService> plokService;

    explicit Test(std::string_view serviceHost = PlokApi::DefaultHost,
                  PlokApi::HttpClientOptions clientOptions = {});

    // The tag, lower-cased; "memes" while none is set. Writing stores it lower-cased.
    std::string teg() const;
    void teg(std::string_view value);

    // Takes the next clip and starts its playback task; every finished clip calls it again.
    Async::FireAndForget Button();
    // The playback task. It plays the field `videoUrl`; its first argument is not read, the
    // second is the audio URL.
    Engine::Coroutine GetVideo(std::optional<std::string> videourl,
                               std::optional<std::string> audiourl);
    // Opens the current clip's page in the browser; nothing while no clip is on screen.
    void OpenUrl();
    // Requests `url` as an MPEG audio clip and plays it; a network failure is logged.
    Engine::Coroutine GetAudioClip(std::string url);
    // The first entry that is not empty, logging each one on the way; "no url" and nothing when
    // there is none.
    std::optional<std::string> existUrl(const std::vector<std::optional<std::string>>& urls);

    std::string serviceHost;

    // The time a clip stays on screen: `duration` times the largest whole n with n * duration
    // at most 10 when n > 0, else `duration`; 0 when `duration` is 0 or less.
    static float ShownTime(float duration);

protected:
    void Start() override;
    void OnApplicationQuit() override;
};

// Builds the diagnostic screen's scene: the screen's component with its video monitor, title
// text, video player, audio output and an "Open in browser" button ("OpenUrlButton").
Engine::SceneObject& BuildDiagnosticScene(Engine::Engine& engine, std::string serviceHost,
                                          PlokApi::HttpClientOptions clientOptions = {});

}  // namespace App
