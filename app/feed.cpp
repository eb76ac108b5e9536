/*
 * Holds the position in the chosen feed and turns it into requests to the service. nextPlok only
 * changes the numbers; a call to GetTimelineAsync is needed to fetch the page they point at. That
 * call in turn stores the page sizes from which nextPlok draws in random mode.
 */
#include "app/feed.h"

#include <algorithm>

#include "app/lower_case.h"
#include "engine/engine.h"

namespace App {

PloksManager::PloksManager(std::string_view serviceHost, PlokApi::HttpClientOptions clientOptions)
    : plokService(std::make_shared<PlokApi::PlokService>(std::string(), serviceHost,
                                                         std::move(clientOptions))) {}

std::string PloksManager::teg() const {
    return _teg.empty() ? DefaultTag : LowerCase(_teg);
}

void PloksManager::teg(std::string_view value) {
    _teg = LowerCase(value);
}

void PloksManager::Init() {
    GetEngine().Log("Ploks manager started");
}

}  // namespace App

namespace App {

Async::Task<std::shared_ptr<PlokApi::Model::Timeline>> PloksManager::GetTimelineAsync() {
    // Picked and started at the call, before anything is awaited.
    PlokApi::TimelineManager& timelines = *plokService->Timelines();
    Async::Task<std::shared_ptr<PlokApi::Model::Timeline>> request;
    switch (category) {
        case Category::tag:
            request = timelines.GetTagFeedTimelineAsync(teg(), pageNum, perPage, "newest_popular");
            break;
        case Category::fresh:
            request = timelines.GetExploreTimelineAsync("newest", pageNum, perPage);
            break;
        case Category::ploksoftheday:
            request = timelines.GetExploreTimelineAsync("plok_of_the_day", pageNum, perPage);
            break;
        case Category::random:
        default: request = timelines.GetExploreTimelineAsync("random", pageNum, perPage); break;
    }
    std::shared_ptr<PlokApi::Model::Timeline> page = co_await request;
    // Without a page `searchResult` becomes null, but the sizes keep their last values, so a
    // random draw still has bounds to use.
    searchResult = page;
    if (page) {
        totalPages = page->TotalPages;
        totalPloks = page->Ploks ? static_cast<int32_t>(page->Ploks->size()) : 0;
        GetEngine().Log("PlokApi.Model.Timeline");
    }
    co_return searchResult;
}

void PloksManager::OnApplicationQuit() {
    if (!plokService) return;
    if (auto client = PlokApi::ClientOf(*plokService)) client->Dispose();
}

void PloksManager::nextPlok() {
    if (!isRandom()) {
        // Only the clip number moves: it can run past the page's last clip, and turning the page
        // is left to the caller.
        ++plokNum;
        return;
    }
    Engine::RandomGenerator& random = GetEngine().Random();
    // The clip is drawn by the size of the page fetched last, not of the page drawn below, which
    // may hold fewer clips.
    plokNum = random.Range(1, totalPloks + 1);
    totalPages = std::clamp(totalPages, 1, 99);
    pageNum = random.Range(1, totalPages + 1);
}

}  // namespace App
