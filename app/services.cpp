#include "app/services.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "api_client/model/plok.h"
#include "api_client/service_host.h"
#include "app/feed.h"
#include "app/managers.h"
#include "engine/engine.h"

namespace App {

namespace {

std::shared_ptr<PlokApi::Model::Plok> CurrentClip() {
    return Managers::Live().ploksManager->plokNow;
}

std::optional<std::string> ShareUrl(const PlokApi::Model::Plok& clip) {
    if (!clip.FileVersions || !clip.FileVersions->share) return std::nullopt;
    return clip.FileVersions->share->Url;
}

// "PLOKS" and the local time as yyyy-MM-dd-HHmmss, then `suffix` and ".mp4".
std::string FileName(const Engine::LocalDateTime& t, const std::string& suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "PLOKS%04d-%02d-%02d-%02d%02d%02d%s.mp4", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, suffix.c_str());
    return name;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A new empty file beside the target for the download to stream into, removed again unless it
// is kept: a download that fails, or that the program's end cuts short, leaves nothing behind.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& folder) {
        std::string pattern = (folder / ".PLOKS-download-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) ThrowErrno("cannot create a file in " + folder.string());
        ::fchmod(fd, 0644);  // a video for the user's other programs, not a secret
        ::close(fd);
        _path = pattern;
    }
    ~TemporaryFile() {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove(_path, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& Path() const { return _path; }
    void Keep() { _path.clear(); }

private:
    std::filesystem::path _path;
};

// Gives `temporary` the first free name among `base`, `base-2`, `base-3`, ... without ever
// replacing a file: two downloads in the same second keep both files.
std::filesystem::path MoveIntoPlace(const std::filesystem::path& temporary,
                                    const std::filesystem::path& folder,
                                    const Engine::LocalDateTime& time) {
    for (int n = 1;; ++n) {
        std::filesystem::path target =
            folder / FileName(time, n == 1 ? "" : "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            return target;
        }
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: check, then rename.
            std::error_code ignored;
            if (std::filesystem::exists(target, ignored)) continue;
            if (std::rename(temporary.c_str(), target.c_str()) == 0) return target;
        }
        int error = errno;
        std::filesystem::remove(temporary);
        errno = error;
        ThrowErrno("cannot name the download " + target.string());
    }
}

}  // namespace

void ServiceManager::Init() {
    Engine::IAdverts& adverts = GetEngine().Adverts();
    if (!adverts.IsInitialized()) adverts.Initialize();
    adverts.LoadInterstitial();
    _adCompleted = adverts.SubscribeInterstitialCompleted(
        [this](const std::string& network, const std::string& placement) {
            Advertising_InterstitialAdCompleted(network, placement);
        });
    GetEngine().Log("Service manager started");
}

void ServiceManager::Advertising_InterstitialAdCompleted(const std::string&, const std::string&) {
    GetEngine().Log("Ad Loading");
    GetEngine().Adverts().LoadInterstitial();
    adsClosed.Invoke([this](std::exception_ptr e) { ReportFailure(e); });
}

void ServiceManager::ShowAds() {
    lastAds = GetEngine().Time().Time();
    GetEngine().Adverts().ShowInterstitial();
    GetEngine().Log("ads");
    adsShown.Invoke([this](std::exception_ptr e) { ReportFailure(e); });
}

std::string ServiceManager::PageLink(const std::string& permalink) const {
    std::string root = PlokApi::ServiceRootFor(serviceHost);
    return root + "/view/" + permalink;
}

void ServiceManager::Share() {
    auto clip = CurrentClip();
    if (!clip) return;
    GetEngine().ShareSheet().ShareUrl(PageLink(clip->Permalink.value_or("")), "");
}

void ServiceManager::OpenUrl() {
    auto clip = CurrentClip();
    if (!clip) return;
    GetEngine().OpenUrl(PageLink(clip->Permalink.value_or("")));
}

void ServiceManager::DownloadPlok() {
    if (!CurrentClip()) return;
    StartCoroutine(DownloaC());
}

Engine::Coroutine ServiceManager::DownloaC() {
    Engine::Engine& engine = GetEngine();
    // The clip now; the loop may move on while the task waits.
    auto clip = CurrentClip();
    std::optional<std::string> url = clip ? ShareUrl(*clip) : std::nullopt;
    if (!url) co_return;

    Engine::PermissionState state = engine.Permissions().Request(StoragePermission);
    if (state != Engine::PermissionState::Granted) {
        engine.Log(std::string("Permission state: ") + Engine::PermissionStateName(state));
        co_return;
    }

    const Engine::LocalDateTime time = engine.LocalNow();
    const std::filesystem::path folder = engine.SharedStorageRoot();
    std::filesystem::create_directories(folder);

    // The body goes into a temporary file beside its place as it arrives; only a whole,
    // successful download is given its name.
    TemporaryFile temporary(folder);
    std::shared_ptr<Engine::WebDownload> download = engine.Download(*url, temporary.Path());
    engine.Log("Downloading video");
    co_await Engine::WaitUntilDone(download);

    if (!download->Error().empty() || download->Status() < 200 || download->Status() > 299) {
        engine.Log("Download failed: " + (download->Error().empty()
                                              ? "HTTP status " + std::to_string(download->Status())
                                              : download->Error()));
        co_return;
    }
    std::filesystem::path path = MoveIntoPlace(temporary.Path(), folder, time);
    temporary.Keep();

    co_await Engine::WaitOneFrame{};
    engine.OpenUrl(path.string());
}

void ServiceManager::OnDestroy() {
    if (_adCompleted) GetEngine().Adverts().UnsubscribeInterstitialCompleted(*_adCompleted);
    _adCompleted.reset();
}

}  // namespace App
