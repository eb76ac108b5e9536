#include "api_client/detail/redirect_check.h"

#include "api_client/detail/pkce.h"

namespace PlokApi::detail {

namespace {

const std::string* First(const std::multimap<std::string, std::string>& params,
                         const std::string& key) {
    auto range = params.equal_range(key);
    return range.first == range.second ? nullptr : &range.first->second;
}

}  // namespace

RedirectCheck CheckRedirect(std::string_view method, std::string_view path,
                            const std::multimap<std::string, std::string>& params,
                            std::string_view expectedPath, std::string_view state) {
    RedirectCheck check;
    // Only the browser that was sent to the authorisation page knows the state, so a request
    // without it (another program, or a page in the browser that aims at this port) is refused.
    const std::string* sentState = First(params, "state");
    if (method != "GET" || path != expectedPath || sentState == nullptr ||
        !ConstantTimeEquals(*sentState, state)) {
        return check;
    }
    check.isRedirect = true;
    if (const std::string* code = First(params, "code")) check.code = *code;
    return check;
}

}  // namespace PlokApi::detail
