/*
 * Turns boxes in floating-point coordinates into SDL draw calls on whole pixels, with the current
 * opacity applied to whatever is drawn. Fills fade through the alpha of their colour, while text
 * fades through its texture's alpha so that the cached rendering can be reused. Text asks the
 * TextCache for a fitting size and string, then for the texture; Picture copies a caller's texture
 * and does not apply the opacity.
 */
#include "engine/desktop/detail/painter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace Engine::Desktop::detail {

namespace {

SDL_Rect Pixels(const Box& b) {
    const int x0 = static_cast<int>(std::lround(b.x)), y0 = static_cast<int>(std::lround(b.y));
    const int x1 = static_cast<int>(std::lround(b.x + b.w));
    const int y1 = static_cast<int>(std::lround(b.y + b.h));
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

void Painter::Clip(const Box& box) {
    // Rounded outwards, so pixels partly covered by the box stay drawable: 10.6 to 20.2 becomes 10
    // to 21. An empty box lifts the clipping altogether.
    const SDL_Rect rect{static_cast<int>(std::floor(box.x)), static_cast<int>(std::floor(box.y)),
                        static_cast<int>(std::ceil(box.x + box.w) - std::floor(box.x)),
                        static_cast<int>(std::ceil(box.y + box.h) - std::floor(box.y))};
    SDL_RenderSetClipRect(_renderer, box.Empty() ? nullptr : &rect);
}

Colour Painter::Faded(Colour c) const {
    c.a = static_cast<std::uint8_t>(std::lround(c.a * std::clamp(_opacity, 0.0f, 1.0f)));
    return c;
}

void Painter::Fill(const Box& box, Colour colour) {
    const Colour c = Faded(colour);
    if (c.a == 0) return;
    SDL_SetRenderDrawBlendMode(_renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(_renderer, c.r, c.g, c.b, c.a);
    const SDL_Rect rect = Pixels(box);
    SDL_RenderFillRect(_renderer, &rect);
}

void Painter::FillRounded(const Box& box, float radius, Colour colour) {
    const Colour c = Faded(colour);
    if (c.a == 0 || box.Empty()) return;
    SDL_SetRenderDrawBlendMode(_renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(_renderer, c.r, c.g, c.b, c.a);
    // Whole pixels, so that the rows of the rounded ends and the middle meet without a gap or
    // an overlap (which a translucent colour would show).
    const SDL_Rect all = Pixels(box);
    // The radius is held to half the shorter side, so the top and bottom ends can't run into each
    // other.
    const int r =
        std::max(0, std::min({static_cast<int>(std::lround(radius)), all.w / 2, all.h / 2}));
    const SDL_Rect middle{all.x, all.y + r, all.w, all.h - 2 * r};
    SDL_RenderFillRect(_renderer, &middle);
    for (int i = 0; i < r; ++i) {
        // Measured from the middle of the pixel row. With r = 10 the outermost row (dy = 9.5) is
        // inset by 7 pixels and the innermost (dy = 0.5) by 0.
        const float dy = static_cast<float>(r - i) - 0.5f;
        const int inset = static_cast<int>(
            std::lround(static_cast<float>(r) -
                        std::sqrt(std::max(0.0f, static_cast<float>(r * r) - dy * dy))));
        const SDL_Rect top{all.x + inset, all.y + i, all.w - 2 * inset, 1};
        const SDL_Rect bottom{all.x + inset, all.y + all.h - 1 - i, all.w - 2 * inset, 1};
        SDL_RenderFillRect(_renderer, &top);
        SDL_RenderFillRect(_renderer, &bottom);
    }
}

void Painter::Text(const std::string& text, const Box& box, int size, bool bold, Colour colour,
                   Align align) {
    if (text.empty() || box.w <= 1 || box.h <= 1) return;
    // The smallest size wins over the height limit, so text in a very low box may be taller than
    // it.
    size = std::max(_smallestText, std::min(size, static_cast<int>(box.h * 0.9f)));
    // Fit may lower `size` through its reference, here to no less than three quarters (20 to 15),
    // so Render has to come after it and use the new value.
    const std::string shown =
        _texts.Fit(text, box.w, size, bold, std::max(_smallestText, size * 3 / 4));
    TextCache::Rendered* rendered = _texts.Render(shown, size, bold, colour);
    if (rendered == nullptr) return;
    const float width = static_cast<float>(rendered->width);
    const float height = static_cast<float>(rendered->height);
    const float x = align == Align::Centre ? box.x + (box.w - width) / 2 : box.x;
    // Whole-pixel positions at the texture's own size keep the glyphs from being blurred by
    // resampling.
    const SDL_FRect dst{std::round(x), std::round(box.y + (box.h - height) / 2),
                        static_cast<float>(rendered->width), static_cast<float>(rendered->height)};
    // Set on every draw, because the cached texture keeps the value of its last use. A fade thus
    // needs no new rendering for each step.
    SDL_SetTextureAlphaMod(rendered->texture,
                           static_cast<Uint8>(std::lround(255 * std::clamp(_opacity, 0.0f, 1.0f))));
    SDL_RenderCopyF(_renderer, rendered->texture, nullptr, &dst);
}

void Painter::Picture(SDL_Texture* texture, const Box& box) {
    if (texture == nullptr || box.Empty()) return;
    const SDL_Rect dst = Pixels(box);
    SDL_RenderCopy(_renderer, texture, nullptr, &dst);
}

}  // namespace Engine::Desktop::detail
