#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/component.h"
#include "engine/coroutine.h"
#include "engine/platform.h"

namespace App {

// Where one run keeps the clip it loads ahead: a folder of its own under `base` (the user's cache
// folder, $XDG_CACHE_HOME/plok), locked while the run lasts and removed at its end. Making it
// removes what runs that have ended left under `base`; a folder whose run still holds its lock
// (a second channel) is left alone.
class PreloadFolder {
public:
    explicit PreloadFolder(const std::filesystem::path& base);
    ~PreloadFolder();
    PreloadFolder(const PreloadFolder&) = delete;
    PreloadFolder& operator=(const PreloadFolder&) = delete;

    // Empty when it could not be made; Problem() says why.
    const std::filesystem::path& Path() const noexcept { return _path; }
    const std::string& Problem() const noexcept { return _problem; }

private:
    std::filesystem::path _path;
    int _lock = -1;
    std::string _problem;
};

// Loads the clip that the loop will most likely play next while one of a sequential feed plays,
// so that the step that plays it opens it from a file instead of the network. It sits above the
// managers and changes none of them: it reads the feed's position and the page on hand, fetches
// through the web transport it is given, and answers the video player through the engine's local
// media. Nothing else changes: the loop's requests to the service, their order, its log lines and
// its waits are the same with it as without it; only the media fetch comes earlier.
//
// - The next clip is the first one after the clip on screen, on the page on hand, that has a
//   video to play. At the end of a page the next clip is on a page not fetched yet, and in random
//   order it is drawn only at the step: then nothing is loaded.
// - At most one clip ahead, at most `maxBytes` of it: a larger clip is not loaded ahead at all
//   (its GET stops at the bound), and the step opens it from the network as before.
// - What is loading stops, and what has loaded goes, when the feed changes (kind, tag or order,
//   or a menu moves the position), when another clip comes next, when the step opens the clip
//   before it came whole, and when the channel quits. A clip opened from its file keeps the file
//   until the next clip is opened: at most two files at once.
//
// Attach it after the main scene is built; everything runs on the main thread.
class ClipPreloader : public Engine::Component, public Engine::ILocalMedia {
public:
    struct Settings {
        std::uint64_t maxBytes = std::uint64_t{32} << 20;  // 0: nothing is loaded ahead
        std::filesystem::path folder;  // where the clip goes; empty: nothing is loaded ahead
    };

    // Builds it on a scene object of its own ("ClipPreloader"). `web` must outlive the engine.
    static ClipPreloader& Attach(Engine::Engine& engine, Engine::IWebTransport& web,
                                 Settings settings);

    std::optional<std::filesystem::path> TakeFor(const std::string& url) override;

    // What is loading or loaded ahead: its URL (empty for none), and whether it came whole.
    std::string AheadUrl() const;
    bool AheadReady() const;

    struct Slot;  // one clip loaded ahead, shared with its GET

protected:
    void Start() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    Engine::Coroutine Watch();
    void Update();
    void Load(const std::string& url);
    void DropAhead();
    std::optional<std::string> Next() const;
    std::string FeedKey() const;

    Engine::IWebTransport* _web = nullptr;
    Settings _settings;
    std::shared_ptr<Slot> _ahead;  // loading or loaded, not opened yet
    std::shared_ptr<Slot> _inUse;  // the one the video player opened
    const void* _clipSeen = nullptr;
    // Where the clip on screen came from: its feed and position. A menu that chooses a feed
    // moves the position while the clip plays on: then the page on hand tells nothing more.
    std::string _feedOfClip;
    std::pair<int, int> _positionOfClip{0, 0};
    bool _quitting = false;
};

}  // namespace App
