/*
 * Paints flickering snow into a streaming texture about a third as wide and high as the target
 * box, then stretches it over that box. Advance decides when a new picture is due and marks the
 * old one stale; Draw makes the texture if it must, refills it through Generate when stale, and
 * copies it out. The random state runs on from row to row and from picture to picture.
 */
#include "engine/desktop/detail/noise.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "engine/desktop/detail/painter.h"

namespace Engine::Desktop::detail {

NoiseTexture::~NoiseTexture() {
    Drop();
}

void NoiseTexture::Drop() {
    if (_texture != nullptr) SDL_DestroyTexture(_texture);
    _texture = nullptr;
    _renderer = nullptr;
    _fresh = false;
}

bool NoiseTexture::Advance(Clock::time_point now) {
    if (now < _next) return false;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / PicturesPerSecond));
    // Late by more than a picture (the noise was not shown): start the rhythm anew.
    _next = now - _next > period ? now + period : _next + period;
    ++_picture;
    _fresh = false;
    return true;
}

void NoiseTexture::Draw(Painter& painter, const Box& box) {
    const int w = std::max(16, static_cast<int>(box.w / 3));
    const int h = std::max(16, static_cast<int>(box.h / 3));
    if (_texture == nullptr || _renderer != painter.Renderer() || w != _width || h != _height) {
        Drop();
        _renderer = painter.Renderer();
        _texture =
            SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (_texture == nullptr) return;
        SDL_SetTextureScaleMode(_texture, SDL_ScaleModeNearest);
        SDL_SetTextureBlendMode(_texture, SDL_BLENDMODE_NONE);
        _width = w;
        _height = h;
    }
    if (!_fresh) Generate();
    painter.Picture(_texture, box);
}

void NoiseTexture::Generate() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(_texture, nullptr, &pixels, &pitch) != 0) return;
    const int w = _width, h = _height;
    // Snow, a brighter band rolling down the picture, and lines that flicker on their own.
    const int band =
        static_cast<int>((_picture * 2) % static_cast<std::uint64_t>(h + h / 2)) - h / 4;
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch;
        // These xorshift steps would stay at zero forever, so the state must start nonzero.
        _state ^= _state << 13;
        _state ^= _state >> 7;
        _state ^= _state << 17;
        const int lineShift = static_cast<int>(_state & 31) - 16;
        const int distance = std::abs(y - band);
        // For h = 240 the boost is 40 at the band's centre, 2 at distance 23 and nothing from 24
        // on.
        const int boost = distance < h / 10 ? 40 - distance * 400 / h : 0;
        for (int x = 0; x < w; x += 8) {
            _state ^= _state << 13;
            _state ^= _state >> 7;
            _state ^= _state << 17;
            std::uint64_t bits = _state;
            // One random number serves eight pixels, a byte apiece; the second condition stops at
            // the row's end when w is not a multiple of 8.
            for (int i = 0; i < 8 && x + i < w; ++i, bits >>= 8) {
                const int v =
                    std::clamp(static_cast<int>(bits & 0xFF) * 7 / 8 + lineShift + boost, 0, 255);
                std::uint8_t* p = row + (x + i) * 4;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
                p[3] = 255;
            }
        }
    }
    SDL_UnlockTexture(_texture);
    _fresh = true;
}

}  // namespace Engine::Desktop::detail
