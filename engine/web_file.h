#pragma once

#include <filesystem>
#include <functional>

#include "engine/platform.h"

namespace Engine {

// GETs `request` into `file` (created, or emptied, for the user to read) as the body arrives,
// so that no whole body is ever held in memory; `request.onBody` is the file's. The file is on
// disk (fsync) before `done` comes; what a failure leaves in it is the caller's to remove. A file
// that cannot be opened or written fails the GET, with the file named.
void GetToFile(IWebTransport& web, WebRequest request, const std::filesystem::path& file,
               std::function<void(WebResult)> done);

}  // namespace Engine
