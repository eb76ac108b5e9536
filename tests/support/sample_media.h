#pragma once

#include <filesystem>
#include <system_error>

#include "service/sample_service.h"

namespace PlokTest {

// `options` with the media pool that scripts/setup makes (scripts/gen_media media), found the way
// the programs find it.
inline PlokSample::SampleServiceOptions WithSampleMedia(
    PlokSample::SampleServiceOptions options = {}) {
    options.mediaDir = PlokSample::DefaultMediaDir();
    return options;
}

// Whether that pool is there; the tests that play real files skip without it.
inline bool HaveSampleMedia() {
    std::error_code ec;
    const auto media = PlokSample::DefaultMediaDir();
    return !media.empty() && std::filesystem::exists(media / "video", ec);
}

}  // namespace PlokTest
