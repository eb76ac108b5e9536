#pragma once

#include <memory>
#include <optional>
#include <string>

namespace PlokApi::Model::Versions {

// An external download link, or a boolean in its place: the service may send true or false
// where the object would stand.
struct ExternalDownload {
    std::optional<std::string> Type;
    std::optional<std::string> Url;

    // true when the reference is present.
    static bool ToBool(const std::shared_ptr<ExternalDownload>& value) noexcept {
        return static_cast<bool>(value);
    }
    // true gives a new, empty record; false gives none.
    static std::shared_ptr<ExternalDownload> FromBool(bool value) {
        return value ? std::make_shared<ExternalDownload>() : nullptr;
    }
};

}  // namespace PlokApi::Model::Versions
