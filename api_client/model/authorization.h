#pragma once

#include <optional>
#include <string>

namespace PlokApi::Model {

// The token endpoint's answer; every field is text, the times included.
struct Authorization {
    std::optional<std::string> AccessToken;
    std::optional<std::string> TokenType;
    std::optional<std::string> Expires;  // JSON "expires_in"
    std::optional<std::string> Scope;
    std::optional<std::string> CreatedAt;
};

}  // namespace PlokApi::Model
