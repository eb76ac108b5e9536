#pragma once

#include <algorithm>

namespace Engine::Desktop::detail {

// A rectangle in pixels of the window's drawing surface.
struct Box {
    float x = 0, y = 0, w = 0, h = 0;

    bool Contains(float px, float py) const {
        return px >= x && py >= y && px < x + w && py < y + h;
    }
    bool Empty() const { return w <= 0 || h <= 0; }
    bool Intersects(const Box& o) const {
        return !Empty() && !o.Empty() && x < o.x + o.w && o.x < x + w && y < o.y + o.h &&
               o.y < y + h;
    }
    // The smallest box holding both; an empty box adds nothing.
    Box United(const Box& o) const {
        if (Empty()) return o;
        if (o.Empty()) return *this;
        const float left = std::min(x, o.x), top = std::min(y, o.y);
        const float right = std::max(x + w, o.x + o.w), bottom = std::max(y + h, o.y + o.h);
        return {left, top, right - left, bottom - top};
    }
    Box Inset(float by) const {
        return {x + by, y + by, std::max(0.0f, w - 2 * by), std::max(0.0f, h - 2 * by)};
    }
    friend bool operator==(const Box&, const Box&) = default;
};

// The window and, centred in it, the 9:16 column in which the controls sit. Screens (video,
// noise) fill the whole window; a portrait window is all column.
struct Stage {
    Box window;
    Box column;

    static Stage For(int width, int height) {
        Stage s;
        s.window = {0, 0, static_cast<float>(width), static_cast<float>(height)};
        const float columnWidth = std::min(s.window.w, s.window.h * 9.0f / 16.0f);
        s.column = {(s.window.w - columnWidth) / 2, 0, columnWidth, s.window.h};
        return s;
    }
};

}  // namespace Engine::Desktop::detail
