#pragma once

#include <string>

#include "engine/desktop/detail/geometry.h"
#include "engine/desktop/detail/text_cache.h"
#include "engine/desktop/detail/theme.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace Engine::Desktop::detail {

enum class Align { Left, Centre };

// The drawing primitives of the window, in one theme, over an SDL renderer. `Opacity` fades
// whatever is drawn after it (an overlay that goes); `Clip` keeps the drawing inside a box, so
// that a frame in which only the video changed redraws only the video's pixels.
class Painter {
public:
    Painter(SDL_Renderer* renderer, TextCache& texts, const Theme& theme)
        : _renderer(renderer), _texts(texts), _theme(theme) {}

    const Theme& Colours() const noexcept { return _theme; }
    TextCache& Texts() noexcept { return _texts; }
    SDL_Renderer* Renderer() const noexcept { return _renderer; }

    void SetOpacity(float opacity) noexcept { _opacity = opacity; }
    // No text is drawn smaller than this, in pixels (the window scales it with the display).
    void SetSmallestText(int size) noexcept { _smallestText = size; }
    int SmallestText() const noexcept { return _smallestText; }
    float Opacity() const noexcept { return _opacity; }
    void Clip(const Box& box);

    void Fill(const Box& box, Colour colour);
    void FillRounded(const Box& box, float radius, Colour colour);
    // `text` inside `box`, shrunk a little (never below the smallest size) or cut with an
    // ellipsis to fit its width; the size is bounded by the box's height, and then by the
    // smallest size.
    void Text(const std::string& text, const Box& box, int size, bool bold, Colour colour,
              Align align);
    // A texture drawn into `box` (scaled when the sizes differ).
    void Picture(SDL_Texture* texture, const Box& box);

private:
    Colour Faded(Colour c) const;

    SDL_Renderer* _renderer;
    TextCache& _texts;
    const Theme& _theme;
    float _opacity = 1;
    int _smallestText = 11;
};

}  // namespace Engine::Desktop::detail
