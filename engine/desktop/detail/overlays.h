#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/desktop/detail/geometry.h"

namespace Engine::Desktop::detail {

class Painter;
class TextCache;

// What the window draws over the scene, each in its own band of the column. Every text is at
// least the painter's smallest size.
namespace Overlays {

// `entries` in order into at most `lines` lines of `width` at `size`, three spaces between two;
// an entry that does not fit on the last line is left out whole, and a shorter one after it may
// still take the room.
std::vector<std::string> HintRows(TextCache& texts, const std::vector<std::string>& entries,
                                  float width, int size, std::size_t lines);
// The program's name and, under it, the keys of the screen shown now (`entries`, "KEY what",
// most needed first) in at most two lines; an entry that does not fit is left out whole. Gives
// where the band ends.
float Header(Painter& paint, const Stage& stage, const std::string& name,
             const std::vector<std::string>& entries);
// The program's own status lines (a failure, a feed without clips) from `top` down, one box
// each, every line of them in one size; gives where the next thing below them may start.
float StatusLines(Painter& paint, const Stage& stage, float top,
                  const std::vector<std::string>& lines);
// The platform's short notices, the last two, from `top` down.
void Notices(Painter& paint, const Stage& stage, float top, std::vector<std::string> notices);
// Every key that works now, over a dimmed window.
void Keys(Painter& paint, const Stage& stage,
          const std::vector<std::pair<std::string, std::string>>& keys);
// The advert card over the whole window, with the program's name for it and the line under
// that; gives its close button's box once it can be closed (empty before).
Box Advert(Painter& paint, const Stage& stage, const std::string& title, const std::string& line,
           int secondsLeft, float mouseX, float mouseY);
// A thin bar along the bottom of the window, as long as the share of the play time left.
Box ProgressBox(const Stage& stage, float left);
void Progress(Painter& paint, const Stage& stage, float left);

}  // namespace Overlays

}  // namespace Engine::Desktop::detail
