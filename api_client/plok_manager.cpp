/*
 * Reads and edits single clips over the section's HTTP client. Each working operation tests its
 * arguments, builds the whole request and then hands it to a shared helper that sends it and
 * decodes the clip. As these are coroutines, a failed test ends up in the task and not at the
 * call.
 */
#include "api_client/plok_manager.h"

#include "api_client/detail/request.h"
#include "api_client/errors.h"

namespace PlokApi {

using detail::Encoded;
using detail::EncodedSegment;
using detail::StatusForm;

namespace {

// keys and values percent-encoded, a space as "+", pairs joined with "&" in this order.
std::string EditForm(const Model::EditPlok& edit) {
    // Tags and OriginalVisibilityType are dereferenced untested here, so the caller must have
    // checked both. An absent tag still takes its place in the list: "a", none, "b" gives "a,,b".
    std::string tags;
    for (std::size_t i = 0; i < edit.Tags->size(); ++i) {
        if (i > 0) tags += ',';
        tags += (*edit.Tags)[i].value_or("");
    }
    std::string body;
    auto add = [&](std::string_view key, std::string_view value) {
        if (!body.empty()) body += '&';
        body += FormEncode(key);
        body += '=';
        body += FormEncode(value);
    };
    // An absent title is sent as an empty value; the key is not left out.
    add("plok[title]", edit.Title.value_or(""));
    add("plok[channel_id]", std::to_string(edit.ChannelId));
    add("plok[original_visibility_type]", *edit.OriginalVisibilityType);
    add("plok[tags]", tags);
    return body;
}

}  // namespace

Async::Task<std::shared_ptr<Model::Plok>> PlokManager::GetPlokAsync(
    std::optional<std::string> plokId) {
    detail::RequireNotBlank(plokId, "plokId");
    std::string url = std::string(PloksUrlBase) + EncodedSegment(plokId);
    co_return co_await detail::SendForRecord<Model::Plok>(Client(), detail::Get(std::move(url)),
                                                          StatusForm::Strict);
}

Async::Task<std::shared_ptr<Model::Plok>> PlokManager::EditPlokAsync(
    std::optional<std::string> plokId, std::shared_ptr<Model::EditPlok> editPlok) {
    detail::RequireNotBlank(plokId, "plokId");
    // The token is read here, before the edit is tested and before the first suspension, so a
    // later change of AccessToken doesn't touch this request.
    std::string url = std::string(PloksUrlBase) + EncodedSegment(plokId) +
                      "/update_info?access_token=" + Encoded(AccessToken);
    // The order matters: the pointer is tested before its members are read, and all three tests
    // come before EditForm, which relies on them.
    if (!editPlok) throw MissingArgumentException("editPlok", "editPlok can't be null");
    if (!editPlok->OriginalVisibilityType) {
        throw MissingArgumentException("editPlok", "editPlok.OriginalVisibilityType can't be null");
    }
    if (!editPlok->Tags) throw MissingArgumentException("editPlok", "editPlok.Tags can't be null");
    // The form is a finished text by now, so changing the edit while the request is under way has
    // no effect on what is sent.
    HttpRequest request{"POST", std::move(url), EditForm(*editPlok),
                        "application/x-www-form-urlencoded"};
    co_return co_await detail::SendForRecord<Model::Plok>(Client(), std::move(request),
                                                          StatusForm::Strict);
}

Async::Task<bool> PlokManager::DeletePlokAsync(std::optional<std::string>) {
    throw NotImplementedException("Not implemented yet");
    // Never reached, but its presence makes the function a coroutine; without it the exception
    // would leave at the call instead of through the task.
    co_return false;
}

}  // namespace PlokApi
