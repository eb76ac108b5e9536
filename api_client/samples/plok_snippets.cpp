/*
 * Fetches, edits and reploks clips through coroutines that each build a facade from the token and
 * host and await one of its sections. The facade is a local of the coroutine, so it lives until
 * the last awaited request is done. Editing takes two requests in a fixed order, because the
 * fetched clip supplies the channel and permalink for the second.
 */
#include "api_client/samples/plok_snippets.h"

#include "api_client/model/original_visibility_type.h"
#include "api_client/plok_service.h"

namespace PlokApi::ConsoleSample {

Async::Task<std::shared_ptr<Model::Plok>> PlokSnippets::GetPlokAsync(std::string token,
                                                                     std::string permalink,
                                                                     std::string host) {
    PlokService service(token, host);
    co_return co_await service.Ploks()->GetPlokAsync(permalink);
}

Async::Task<std::shared_ptr<Model::Plok>> PlokSnippets::EditPlokAsync(std::string token,
                                                                      std::string permalink,
                                                                      std::string title,
                                                                      std::vector<std::string> tags,
                                                                      std::string host) {
    PlokService service(token, host);
    std::shared_ptr<Model::Plok> plok = co_await service.Ploks()->GetPlokAsync(permalink);
    // Everything below reads the fetched clip, so a null one ends the call with null before the
    // second request.
    if (!plok) co_return nullptr;
    auto edit = std::make_shared<Model::EditPlok>();
    edit->Title = title;
    // The edit names the clip's present channel, so it does not move the clip.
    edit->ChannelId = plok->ChannelId;
    edit->OriginalVisibilityType =
        std::string(Enums::ToString(Enums::OriginalVisibilityType::public_));
    // Emplacing makes the list present even when `tags` is empty: the edit then holds an empty
    // list, not an absent one.
    edit->Tags.emplace(tags.begin(), tags.end());
    co_return co_await service.Ploks()->EditPlokAsync(plok->Permalink, edit);
}

Async::Task<std::shared_ptr<Model::Plok>> PlokSnippets::MakeReplokAsync(std::string token,
                                                                        int32_t plokId,
                                                                        int32_t channelId,
                                                                        std::string host) {
    PlokService service(token, host);
    co_return co_await service.Reploks()->MakeReplokAsync(plokId, channelId);
}

}  // namespace PlokApi::ConsoleSample
