/*
 * Declares timeline samples that hold no state, so the token, where one is taken, and the host
 * come with each call. The page arrives as a shared pointer that a caller must test for null.
 */
#pragma once

#include <memory>
#include <string>

#include "api_client/model/timeline.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

class TimelineSnippets {
public:
    // One clip per page, by likes.
    Async::Task<std::shared_ptr<Model::Timeline>> GetTegTimelineAsync(
        std::string token, std::string tag, std::string host = DefaultServiceHost());
    Async::Task<std::shared_ptr<Model::Timeline>> GetUserTimelineAsync(
        std::string token, std::string host = DefaultServiceHost());
    Async::Task<std::shared_ptr<Model::Timeline>> GetExploreTimelineAsync(
        std::string host = DefaultServiceHost());
    // `timelineUrl` must come without a query of its own, since the paging query is added after
    // it.
    Async::Task<std::shared_ptr<Model::Timeline>> GetCustomTimelineAsync(
        std::string timelineUrl, std::string host = DefaultServiceHost());
};

}  // namespace PlokApi::ConsoleSample
