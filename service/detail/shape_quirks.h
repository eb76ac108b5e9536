#pragma once

#include "service/catalogue.h"

// The unusual JSON forms that the generated clips take, so that every player and client meets
// each of them; detail/clip_json.cpp writes them, service/README.md lists them.
namespace PlokSample::detail {

struct ShapeQuirk {
    const char* what;
    // `index` is the clip's place in the generated catalogue (id 1001 + index); the clip has its
    // ordinary fields already, the re-post ones excepted.
    bool (*applies)(int index, const ClipInfo& clip);
    void (*apply)(ClipInfo& clip);
};

// Applies, in table order, each quirk that fits the clip.
void ApplyShapeQuirks(int index, ClipInfo& clip);

}  // namespace PlokSample::detail
