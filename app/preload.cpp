#include "app/preload.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "app/feed.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/ui.h"
#include "async/thread_safety.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/web_file.h"

namespace App {

namespace {

constexpr std::string_view kFolderPrefix = "ahead-";

// A folder held with flock, by descriptor; -1 when it cannot be opened.
int OpenFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

PreloadFolder::PreloadFolder(const std::filesystem::path& base) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        _problem = "cannot make " + base.string() + ": " + ec.message();
        return;
    }
    // What runs that have ended left behind: their folders, whose lock nobody holds any more.
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code statusError;
        if (name.rfind(kFolderPrefix, 0) != 0 ||
            !std::filesystem::is_directory(entry.symlink_status(statusError))) {
            continue;
        }
        const int fd = OpenFolder(entry.path());
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
        ::close(fd);
    }
    std::string pattern = (base / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        _problem = "cannot make a folder in " + base.string() + ": " + std::strerror(errno);
        return;
    }
    _lock = OpenFolder(pattern);
    if (_lock < 0 || ::flock(_lock, LOCK_EX | LOCK_NB) != 0) {
        _problem = "cannot lock " + pattern + ": " + std::strerror(errno);
        if (_lock >= 0) ::close(_lock);
        _lock = -1;
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        return;
    }
    _path = pattern;
}

PreloadFolder::~PreloadFolder() {
    if (!_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    if (_lock >= 0) ::close(_lock);
}

// One clip loaded ahead. Its GET holds it too, and its file goes with the last holder.
struct ClipPreloader::Slot {
    enum class State { Loading, Ready, Failed };

    Slot(std::string address, std::filesystem::path path)
        : url(std::move(address)), file(std::move(path)) {}
    ~Slot() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }

    State Current() {
        Async::MutexLock lock(mutex);
        return state;
    }
    void Set(State now) {
        Async::MutexLock lock(mutex);
        state = now;
    }

    const std::string url;
    const std::filesystem::path file;
    std::stop_source stop;
    Async::Mutex mutex;
    State state PLOK_GUARDED_BY(mutex) = State::Loading;
};

ClipPreloader& ClipPreloader::Attach(Engine::Engine& engine, Engine::IWebTransport& web,
                                     Settings settings) {
    ClipPreloader* preloader = nullptr;
    engine.GetWorld().Spawn("ClipPreloader", [&](Engine::SceneObject& root) {
        preloader = &root.AddComponent<ClipPreloader>();
        preloader->_web = &web;
        preloader->_settings = std::move(settings);
    });
    return *preloader;
}

void ClipPreloader::Start() {
    GetEngine().SetLocalMedia(this);
    StartCoroutine(Watch());
}

void ClipPreloader::OnApplicationQuit() {
    _quitting = true;
    DropAhead();
    _inUse.reset();
}

void ClipPreloader::OnDestroy() {
    if (GetEngine().LocalMedia() == this) GetEngine().SetLocalMedia(nullptr);
    DropAhead();
    _inUse.reset();
}

Engine::Coroutine ClipPreloader::Watch() {
    for (;;) {
        Update();
        co_await Engine::WaitOneFrame{};
    }
}

std::string ClipPreloader::FeedKey() const {
    const PloksManager& ploks = *Managers::Live().ploksManager;
    return std::to_string(static_cast<int>(ploks.category)) + "/" + ploks.teg() +
           (ploks.isRandom() ? "/random" : "/order");
}

std::optional<std::string> ClipPreloader::Next() const {
    Managers& registry = Managers::Live();
    const PloksManager& ploks = *registry.ploksManager;
    const UIManager& ui = *registry.uIManager;
    // While a clip plays: what the loop's next step picks, as it would pick it (the next
    // position of the same page, past the clips without a video).
    if (!ploks.plokNow || registry.playerManager->status == ePlayerManagerStatus::stopped ||
        ui.videoMonitor == nullptr || !ui.videoMonitor->ActiveInHierarchy()) {
        return std::nullopt;
    }
    const auto& page = ploks.searchResult;
    if (!page || !page->Ploks || ploks.pageNum > 99 || ploks.plokNum < 1) return std::nullopt;
    const auto& clips = *page->Ploks;
    const auto last = std::min<std::size_t>(
        clips.size(), static_cast<std::size_t>(std::max(ploks.totalPloks, 0)));
    for (auto index = static_cast<std::size_t>(ploks.plokNum); index < last; ++index) {
        const auto& clip = clips[index];
        if (clip && clip->FileVersions && clip->FileVersions->share &&
            clip->FileVersions->share->Url) {
            return clip->FileVersions->share->Url;
        }
    }
    return std::nullopt;
}

void ClipPreloader::Update() {
    if (_quitting || _settings.maxBytes == 0 || _settings.folder.empty()) return;
    if (Managers::S == nullptr || Managers::S->ploksManager == nullptr) return;
    const PloksManager& ploks = *Managers::S->ploksManager;
    const std::string feed = FeedKey();
    const std::pair<int, int> position{ploks.pageNum, ploks.plokNum};
    if (ploks.plokNow && ploks.plokNow.get() != _clipSeen) {
        _clipSeen = ploks.plokNow.get();
        _feedOfClip = feed;
        _positionOfClip = position;
    }
    // Another feed or position since the clip on screen came, or random order: no next clip is
    // known. (Between clips the loop's own step moves the position, and the clip is gone.)
    if (ploks.isRandom() || feed != _feedOfClip || (ploks.plokNow && position != _positionOfClip)) {
        DropAhead();
        return;
    }
    const std::optional<std::string> next = Next();
    // Between clips the step is on its way: what was loaded is for it.
    if (!next) return;
    if (_ahead && _ahead->url == *next) return;
    DropAhead();
    Load(*next);
}

void ClipPreloader::Load(const std::string& url) {
    std::string pattern = (_settings.folder / "clip-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    auto slot = std::make_shared<Slot>(url, pattern);
    Engine::WebRequest request;
    request.url = url;
    request.maxBytes = _settings.maxBytes;
    request.stop = slot->stop.get_token();
    // The GET's end touches the slot only: the frame loop looks at it, so nothing is posted to an
    // engine that may be gone by then.
    Engine::GetToFile(*_web, std::move(request), slot->file, [slot](Engine::WebResult result) {
        const bool whole = result.error.empty() && result.status >= 200 && result.status <= 299;
        if (!whole) {
            // Kept as failed, so that it is not asked for again; its bytes need no room.
            std::error_code ignored;
            std::filesystem::remove(slot->file, ignored);
        }
        slot->Set(whole ? Slot::State::Ready : Slot::State::Failed);
    });
    _ahead = std::move(slot);
}

void ClipPreloader::DropAhead() {
    if (!_ahead) return;
    _ahead->stop.request_stop();
    _ahead.reset();
}

std::optional<std::filesystem::path> ClipPreloader::TakeFor(const std::string& url) {
    // The clip opened before is replaced now; the player keeps what it has open of its file.
    _inUse.reset();
    // Another clip (the one before, played again): what is loaded ahead is still what comes next.
    if (!_ahead || _ahead->url != url) return std::nullopt;
    std::shared_ptr<Slot> slot = std::move(_ahead);
    _ahead.reset();
    if (slot->Current() == Slot::State::Ready) {
        _inUse = slot;
        return slot->file;
    }
    // Not whole yet: it plays from the network as before, with the link to itself.
    slot->stop.request_stop();
    return std::nullopt;
}

std::string ClipPreloader::AheadUrl() const {
    return _ahead ? _ahead->url : std::string();
}

bool ClipPreloader::AheadReady() const {
    return _ahead && _ahead->Current() == Slot::State::Ready;
}

}  // namespace App
