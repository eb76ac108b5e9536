#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/i_manager.h"
#include "engine/component.h"
#include "engine/coroutine.h"
#include "engine/event.h"
#include "engine/platform.h"

namespace App {

// Adverts at an interval, sharing, opening and downloading the current clip.
class ServiceManager : public Engine::Component, public IManager {
public:
    float lastAds = 0;
    float duration = 0;                          // the advert interval, set in the scene
    std::string serviceHost = "127.0.0.1:8770";  // where the clips' pages are, set in the scene

    void Init() override;
    // The advert service's event that an interstitial has been closed: load the next one.
    void Advertising_InterstitialAdCompleted(const std::string& network,
                                             const std::string& placement);

    // Requests an interstitial advert now (whether one is ready is the advert service's
    // business) and remembers when.
    void ShowAds();
    // The current clip's page link to the share sheet, with an empty subject; nothing between
    // clips.
    void Share();
    // Opens the current clip's page link in the browser; nothing between clips.
    void OpenUrl();
    // Starts the download task for the current clip; nothing between clips.
    void DownloadPlok();
    // The download task: permission, file name in the shared storage root, the web download,
    // then the file opened. Only a complete, successful download is written, under a temporary
    // name first; a name already taken gets "-2", "-3", ... before ".mp4".
    Engine::Coroutine DownloaC();

    // "https://HOST/view/PERMALINK" (http for a loopback host, which serves no TLS).
    std::string PageLink(const std::string& permalink) const;
    static constexpr const char* StoragePermission = "android.permission.WRITE_EXTERNAL_STORAGE";

    // Right after an advert was asked to show, and after one was closed. Main thread; telling
    // changes nothing, and a failing listener is logged.
    Engine::Event<> adsShown;
    Engine::Event<> adsClosed;

protected:
    // The advert service outlives this manager: leave no handler behind that points at it.
    void OnDestroy() override;

private:
    std::optional<Engine::IAdverts::Subscription> _adCompleted;
};

}  // namespace App
