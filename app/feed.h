#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/plok_service.h"
#include "app/i_manager.h"
#include "async/task.h"
#include "engine/component.h"

namespace App {

// The feed kind (not the service's record of the same name).
enum class Category : std::int32_t {
    tag = 0,
    random = 1,
    fresh = 2,
    ploksoftheday = 3,
};

// What the user wants to watch and where the app stands in that feed.
class PloksManager : public Engine::Component, public IManager {
public:
    // The tag read while none is set.
    static constexpr const char* DefaultTag = "memes";

    std::string _teg;
    bool _isRandom = false;
    Category category = Category::tag;
    std::int32_t plokNum = 1;
    std::int32_t pageNum = 1;
    std::int32_t totalPloks = 25;
    std::int32_t totalPages = 99;
    std::int32_t perPage = 25;
    std::shared_ptr<PlokApi::Model::Plok> plokNow;
    std::vector<std::shared_ptr<PlokApi::Model::Plok>> history;
    std::shared_ptr<PlokApi::Model::Timeline> searchResult;
    // The app's API client, built at construction with an empty access token; never disposed.
    std::shared_ptr<PlokApi::IPlokService> plokService;

    // `serviceHost` is where the service is (host or host:port).
    // `clientOptions` bound its requests.
    explicit PloksManager(std::string_view serviceHost = PlokApi::DefaultHost,
                          PlokApi::HttpClientOptions clientOptions = {});

    // The tag, lower-cased; "memes" while none is set. Writing stores it lower-cased.
    std::string teg() const;
    void teg(std::string_view value);
    bool isRandom() const noexcept { return _isRandom; }
    void isRandom(bool value) noexcept { _isRandom = value; }

    void Init() override;

    // Starts the request for the current feed kind and position at once, then, back on the main
    // thread, keeps the page and its sizes and logs it. Yields no page for a non-success status;
    // fails with the request's failure, leaving the page and sizes as they were.
    Async::Task<std::shared_ptr<PlokApi::Model::Timeline>> GetTimelineAsync();
    // Moves the position on: the next clip in order, or a clip and page drawn at random.
    void nextPlok();

protected:
    // The app ends: requests in flight fail at once instead of outliving the scene.
    void OnApplicationQuit() override;
};

}  // namespace App
