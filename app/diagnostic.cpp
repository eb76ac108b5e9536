/*
 * Plays a tag feed by itself, one clip after another. Button moves the position on, asks the
 * service for that page and starts GetVideo when the clip there can be played; otherwise it calls
 * itself again. GetVideo shows the clip for its time, clears the screen and calls Button for the
 * next one. The two share the position, the page sizes and the current clip as plain fields.
 * GetVideo uses the scene pointers unchecked, so they have to be set, as BuildDiagnosticScene
 * does, before a clip starts.
 */
#include "app/diagnostic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api_client/model/timeline.h"
#include "app/lower_case.h"
#include "app/tools.h"
#include "engine/audio_source.h"
#include "engine/button.h"
#include "engine/engine.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/video_player.h"

namespace App {

namespace {

using PlokApi::Model::Plok;

std::optional<std::string> HighVideoUrl(const Plok& clip) {
    const auto& fv = clip.FileVersions;
    if (!fv || !fv->Html5 || !fv->Html5->Video || !fv->Html5->Video->High) return std::nullopt;
    return fv->Html5->Video->High->Url;
}

// The clip's separate audio track: the second mobile audio URL for a clip with sound, the audio
// file otherwise. Nothing when the clip does not say, or has fewer than two mobile URLs.
std::optional<std::string> AudioTrack(const Plok& clip) {
    if (!clip.HasSound) return std::nullopt;
    if (!*clip.HasSound) return clip.AudioFileUrl;
    const auto& fv = clip.FileVersions;
    if (!fv || !fv->mobile || !fv->mobile->AudioUrls || fv->mobile->AudioUrls->size() < 2) {
        return std::nullopt;
    }
    return (*fv->mobile->AudioUrls)[1];
}

// A missing length, text that GetFloat throws on, and an infinity or NaN all come out as nothing,
// so callers have one case to test.
std::optional<float> ParsedDuration(const Plok& clip) {
    if (!clip.Duration) return std::nullopt;
    try {
        float value = tools::GetFloat(*clip.Duration);
        if (!std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The search goes on from the place of the cut, so repeats in a row all go: "a?mobile?mobile"
// becomes "a". `what` must not be empty: an empty text is found at every position and the loop
// would not end.
void RemoveAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

}  // namespace

Test::Test(std::string_view host, PlokApi::HttpClientOptions clientOptions)
    : plokService(
          std::make_shared<PlokApi::PlokService>(std::string(), host, std::move(clientOptions))),
      serviceHost(host) {}

std::string Test::teg() const {
    // Lower-cased again on reading because `_teg` is public and can be filled without the setter.
    return _teg.empty() ? "memes" : LowerCase(_teg);
}

void Test::teg(std::string_view value) {
    _teg = LowerCase(value);
}

void Test::Start() {
    Button();
}

void Test::OnApplicationQuit() {
    if (!plokService) return;
    if (auto client = PlokApi::ClientOf(*plokService)) client->Dispose();
}

float Test::ShownTime(float duration) {
    // Written as a negated test so that NaN, which fails every comparison, ends here too.
    if (!(duration > 0.0f)) return 0.0f;  // no division by zero, and no time for no length
    float runs = std::floor(10.0f / duration);
    // A tiny length gives a quotient no int can hold, and converting that would be undefined. For
    // 1e-9 the quotient is about 1e10, so n is held at the largest int.
    int n = runs < static_cast<float>(std::numeric_limits<int>::max())
                ? static_cast<int>(runs)
                : std::numeric_limits<int>::max();
    // A length of 3 gives n = 3 and 9 seconds on screen; 12 gives n = 0 and is shown once, for 12
    // seconds.
    return n > 0 ? duration * static_cast<float>(n) : duration;
}

Async::FireAndForget Test::Button() {
    Engine::Engine& engine = GetEngine();
    if (random) {
        plokNum = engine.Random().Range(1, totalPloks + 1);
        engine.Log(std::to_string(totalPloks));
        // The draw needs at least one page, and Button plays nothing past page 99: a reported 0
        // becomes 1, and 250 becomes 99.
        totalPages = std::clamp(totalPages, 1, 99);
        pageNum = engine.Random().Range(1, totalPages + 1);
    } else {
        ++plokNum;
    }
    // Ends a playback that is still running before the fetch, so that it cannot go on beside the
    // new one and call Button as well.
    StopAllCoroutines();

    // The page is requested anew for each clip, even when the next one is on the same page, so its
    // sizes are as fresh as the clip.
    std::shared_ptr<PlokApi::Model::Timeline> page =
        co_await plokService->Timelines()->GetTagFeedTimelineAsync(teg(), pageNum, perPage,
                                                                   "newest");
    if (!page) {
        Button();
        co_return;
    }
    totalPages = page->TotalPages;
    totalPloks = page->Ploks ? static_cast<int32_t>(page->Ploks->size()) : 0;

    // `plokNum` counts from 1. With 10 clips on the page, 10 is the last that passes; 11 falls
    // through to the page change below.
    if (totalPloks >= 1 && plokNum >= 1 && plokNum <= totalPloks && pageNum <= 99) {
        plokNow = (*page->Ploks)[static_cast<std::size_t>(plokNum - 1)];
        std::optional<std::string> video = plokNow ? HighVideoUrl(*plokNow) : std::nullopt;
        // A clip that cannot be played as this screen plays it is passed over like one without
        // a video: no sound information, no second mobile audio URL, or a length that is no
        // number.
        if (!video || !AudioTrack(*plokNow) || !ParsedDuration(*plokNow)) {
            Button();
            co_return;
        }
        videoUrl = video;
        audioUrl = AudioTrack(*plokNow);
        RemoveAll(*videoUrl, "?mobile");
        StartCoroutine(GetVideo(std::nullopt, audioUrl));
        co_return;
    }

    plokNow.reset();
    engine.Log("ploks end");
    // Zero, because Button adds one before it fetches: in order, the next page begins at clip 1.
    // After the last page the feed starts over at page 1.
    plokNum = 0;
    pageNum = pageNum < totalPages ? pageNum + 1 : 1;
    Button();
}

Engine::Coroutine Test::GetVideo(std::optional<std::string>, std::optional<std::string> audiourl) {
    Engine::Engine& engine = GetEngine();
    videoPlayer->Open(videoUrl.value_or(""), false);
    // Waits once at most: after half a second the task goes on whether or not the player has
    // opened.
    if (!videoPlayer->IsOpened()) {
        engine.Log("Preparing Video");
        co_await Engine::WaitForSeconds{0.5f};
    }
    engine.Log("Video prepared");

    std::shared_ptr<Engine::AudioClipRequest> audio = engine.LoadAudioClip(audiourl.value_or(""));
    co_await Engine::WaitUntilDone(audio);
    // A clip whose audio fails to load is still shown. The source then keeps what it had, which is
    // no clip after a round that ran to its end.
    if (!audio->Error().empty()) {
        engine.Log(audio->Error());
    } else {
        audioSource->SetClip(audio->Clip());
    }
    // Lets go of the request now; the coroutine would otherwise hold it for as long as the clip is
    // shown.
    audio.reset();

    dataText->text = plokNow ? plokNow->Title.value_or("") : "";
    videoPlayer->Play();
    audioSource->Play();
    co_await Engine::WaitOneFrame{};
    VIDEOMONITOR->SetActive(true);

    durration = ShownTime(plokNow ? ParsedDuration(*plokNow).value_or(0.0f) : 0.0f);
    // The computed time ends the clip, not the players: a clip of 4 seconds stays for 8.
    co_await Engine::WaitForSecondsRealtime{durration};
    co_await Engine::WaitOneFrame{};

    dataText->text = "";
    videoPlayer->Stop();
    audioSource->Stop();
    // From here until Button picks another clip, OpenUrl does nothing.
    plokNow.reset();
    videoPlayer->Close();
    audioSource->SetClip(nullptr);
    VIDEOMONITOR->SetActive(false);
    // Has to stay last: Button stops this component's coroutines, so clean-up placed after it
    // could be lost.
    Button();
}

void Test::OpenUrl() {
    if (!plokNow) return;
    GetEngine().OpenUrl(PlokApi::ServiceRootFor(serviceHost) + "/view/" +
                        plokNow->Permalink.value_or(""));
}

Engine::Coroutine Test::GetAudioClip(std::string url) {
    Engine::Engine& engine = GetEngine();
    std::shared_ptr<Engine::AudioClipRequest> request = engine.LoadAudioClip(url);
    co_await Engine::WaitUntilDone(request);
    if (!request->Error().empty()) {
        engine.Log(request->Error());
        co_return;
    }
    audioSource->SetClip(request->Clip());
    audioSource->Play();
}

std::optional<std::string> Test::existUrl(const std::vector<std::optional<std::string>>& urls) {
    // Logging stops at the first usable entry; the ones after it are not looked at. A missing
    // entry is logged as an empty line.
    for (const auto& url : urls) {
        GetEngine().Log(url.value_or(""));
        if (url && !url->empty()) return url;
    }
    GetEngine().Log("no url");
    return std::nullopt;
}

Engine::SceneObject& BuildDiagnosticScene(Engine::Engine& engine, std::string serviceHost,
                                          PlokApi::HttpClientOptions clientOptions) {
    Engine::World& world = engine.GetWorld();
    return world.Spawn("Diagnostic", [&](Engine::SceneObject& root) {
        Engine::SceneObject& player = world.CreateObject("VideoPlayer", &root);
        player.rect = {0.0f, 0.08f, 1.0f, 0.5f};
        auto& video = player.AddComponent<Engine::VideoPlayer>();
        auto& audio = world.CreateObject("AudioSource", &root).AddComponent<Engine::AudioSource>();

        Engine::SceneObject& monitor = world.CreateObject("VideoMonitor", &root);
        monitor.rect = player.rect;
        monitor.AddComponent<Engine::VideoScreen>().source = &video;
        monitor.SetActive(false);

        Engine::SceneObject& title = world.CreateObject("TitleText", &root);
        title.rect = {0.05f, 0.6f, 0.9f, 0.06f};
        auto& text = title.AddComponent<Engine::Text>();

        // The options are moved out of the captured parameter, so this builder can run only once.
        auto& screen = root.AddComponent<Test>(serviceHost, std::move(clientOptions));
        screen.VIDEOMONITOR = &monitor;
        screen.dataText = &text;
        screen.videoPlayer = &video;
        screen.audioSource = &audio;

        Engine::SceneObject& open = world.CreateObject("OpenUrlButton", &root);
        open.rect = {0.1f, 0.86f, 0.8f, 0.08f};
        auto& button = open.AddComponent<Engine::Button>();
        button.label = "Open in browser";
        button.onClick.AddListener([&screen] { screen.OpenUrl(); });
    });
}

}  // namespace App
