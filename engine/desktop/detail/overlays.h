#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/desktop/detail/geometry.h"

namespace Engine::Desktop::detail {

class Painter;

// What the window draws over the scene, each in its own band of the column.
namespace Overlays {

Box HeaderBox(const Stage& stage);
// The program's name and the keys of the screen shown now, across the top.
void Header(Painter& paint, const Stage& stage, const std::string& help);
// The program's own status lines (a failure, a feed without clips) under the header, one box
// each; gives where the next thing below them may start.
float StatusLines(Painter& paint, const Stage& stage, const std::vector<std::string>& lines);
// The platform's short notices, the last two, from `top` down.
void Notices(Painter& paint, const Stage& stage, float top, std::vector<std::string> notices);
// Every key that works now, over a dimmed window.
void Keys(Painter& paint, const Stage& stage,
          const std::vector<std::pair<std::string, std::string>>& keys);
// The advert card over the whole window; gives its close button's box once it can be closed
// (empty before).
Box Advert(Painter& paint, const Stage& stage, int secondsLeft, float mouseX, float mouseY);

}  // namespace Overlays

}  // namespace Engine::Desktop::detail
