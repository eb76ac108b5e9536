#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/i_manager.h"
#include "engine/component.h"

namespace PlokApi::Model {
struct Plok;
struct Timeline;
}  // namespace PlokApi::Model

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

    // The tag, lower-cased; "memes" while none is set. Writing stores it lower-cased.
    std::string teg() const;
    void teg(std::string_view value);
    bool isRandom() const noexcept { return _isRandom; }
    void isRandom(bool value) noexcept { _isRandom = value; }

    void Init() override;
};

}  // namespace App
