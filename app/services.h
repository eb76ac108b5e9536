#pragma once

#include <optional>
#include <string>

#include "app/i_manager.h"
#include "engine/component.h"
#include "engine/platform.h"

namespace App {

// Adverts at an interval, sharing, opening and downloading the current clip.
class ServiceManager : public Engine::Component, public IManager {
public:
    float lastAds = 0;
    float duration = 0;  // the advert interval, set in the scene

    void Init() override;
    // The advert service's event that an interstitial has been closed: load the next one.
    void Advertising_InterstitialAdCompleted(const std::string& network,
                                             const std::string& placement);

    void Share();
    void OpenUrl();
    void DownloadPlok();

protected:
    // The advert service outlives this manager: leave no handler behind that points at it.
    void OnDestroy() override;

private:
    std::optional<Engine::IAdverts::Subscription> _adCompleted;
};

}  // namespace App
