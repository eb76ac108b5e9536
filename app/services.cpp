#include "app/services.h"

#include "engine/engine.h"

namespace App {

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
}

void ServiceManager::Share() {}

void ServiceManager::OpenUrl() {}

void ServiceManager::DownloadPlok() {}

void ServiceManager::OnDestroy() {
    if (_adCompleted) GetEngine().Adverts().UnsubscribeInterstitialCompleted(*_adCompleted);
    _adCompleted.reset();
}

}  // namespace App
