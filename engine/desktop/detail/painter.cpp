#include "engine/desktop/detail/painter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace Engine::Desktop::detail {

namespace {

SDL_FRect ToRect(const Box& b) {
    return {b.x, b.y, b.w, b.h};
}

}  // namespace

void Painter::Clip(const Box& box) {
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
    const SDL_FRect rect = ToRect(box);
    SDL_RenderFillRectF(_renderer, &rect);
}

void Painter::FillRounded(const Box& box, float radius, Colour colour) {
    const Colour c = Faded(colour);
    if (c.a == 0 || box.Empty()) return;
    radius = std::min({radius, box.w / 2, box.h / 2});
    SDL_SetRenderDrawBlendMode(_renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(_renderer, c.r, c.g, c.b, c.a);
    const SDL_FRect middle{box.x, box.y + radius, box.w, box.h - 2 * radius};
    SDL_RenderFillRectF(_renderer, &middle);
    // The rounded ends, one pixel row at a time.
    const int rows = static_cast<int>(std::ceil(radius));
    for (int i = 0; i < rows; ++i) {
        const float dy = radius - i - 0.5f;
        const float inset = radius - std::sqrt(std::max(0.0f, radius * radius - dy * dy));
        const float rowH = std::min(1.0f, radius - i);
        const SDL_FRect top{box.x + inset, box.y + i, box.w - 2 * inset, rowH};
        const SDL_FRect bottom{box.x + inset, box.y + box.h - i - rowH, box.w - 2 * inset, rowH};
        SDL_RenderFillRectF(_renderer, &top);
        SDL_RenderFillRectF(_renderer, &bottom);
    }
}

void Painter::Text(const std::string& text, const Box& box, int size, bool bold, Colour colour,
                   Align align) {
    if (text.empty() || box.w <= 1 || box.h <= 1) return;
    size = std::max(6, std::min(size, static_cast<int>(box.h * 0.9f)));
    const std::string shown = _texts.Fit(text, box.w, size, bold);
    TextCache::Rendered* rendered = _texts.Render(shown, size, bold, colour);
    if (rendered == nullptr) return;
    const float x = align == Align::Centre ? box.x + (box.w - rendered->width) / 2 : box.x;
    const SDL_FRect dst{std::round(x), std::round(box.y + (box.h - rendered->height) / 2),
                        static_cast<float>(rendered->width), static_cast<float>(rendered->height)};
    SDL_SetTextureAlphaMod(rendered->texture,
                           static_cast<Uint8>(std::lround(255 * std::clamp(_opacity, 0.0f, 1.0f))));
    SDL_RenderCopyF(_renderer, rendered->texture, nullptr, &dst);
}

float Painter::TextAt(const std::string& text, float x, float middleY, int size, bool bold,
                      Colour colour) {
    TextCache::Rendered* rendered = text.empty() ? nullptr : _texts.Render(text, size, bold, colour);
    if (rendered == nullptr) return 0;
    const SDL_FRect dst{std::round(x), std::round(middleY - rendered->height / 2.0f),
                        static_cast<float>(rendered->width), static_cast<float>(rendered->height)};
    SDL_SetTextureAlphaMod(rendered->texture,
                           static_cast<Uint8>(std::lround(255 * std::clamp(_opacity, 0.0f, 1.0f))));
    SDL_RenderCopyF(_renderer, rendered->texture, nullptr, &dst);
    return static_cast<float>(rendered->width);
}

void Painter::Picture(SDL_Texture* texture, const Box& box) {
    if (texture == nullptr || box.Empty()) return;
    const SDL_FRect dst = ToRect(box);
    SDL_RenderCopyF(_renderer, texture, nullptr, &dst);
}

}  // namespace Engine::Desktop::detail
