#pragma once

#include <chrono>
#include <cstdint>

#include "engine/desktop/detail/geometry.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace Engine::Desktop::detail {

class Painter;

// TV snow: a third of the screen's resolution, drawn enlarged, moving at a rate of its own
// (not the frame loop's): a new picture only when one is due. Main thread only.
class NoiseTexture {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int PicturesPerSecond = 25;

    NoiseTexture() = default;
    ~NoiseTexture();
    NoiseTexture(const NoiseTexture&) = delete;
    NoiseTexture& operator=(const NoiseTexture&) = delete;

    // Whether a new picture is due at `now` (and it is taken as the new one's time).
    bool Advance(Clock::time_point now);
    // Draws the current picture into `box`, making a texture of the right size when needed.
    void Draw(Painter& painter, const Box& box);
    // Textures belong to a renderer.
    void Drop();

private:
    void Generate();

    SDL_Texture* _texture = nullptr;
    SDL_Renderer* _renderer = nullptr;
    int _width = 0;
    int _height = 0;
    bool _fresh = false;  // the texture holds the current picture
    std::uint64_t _picture = 0;
    Clock::time_point _next{};
    std::uint64_t _state = 0x9E3779B97F4A7C15ull;
};

}  // namespace Engine::Desktop::detail
