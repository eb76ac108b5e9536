#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/desktop/detail/theme.h"

struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace Engine::Desktop::detail {

// The fonts, the widths of the texts measured with them and the texts rendered with them, kept
// while they are drawn: the window measures and draws the same texts frame after frame. A font,
// a width or a text (as a texture) that has not been used for a few hundred frames is let go.
// Main thread only.
class TextCache {
public:
    struct Rendered {
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        std::uint64_t usedInFrame = 0;
    };

    // Opens no font yet; Usable says whether the fonts can be opened.
    explicit TextCache(SDL_Renderer* renderer) : _renderer(renderer) {}
    ~TextCache();
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    bool Usable();
    // Textures belong to a renderer: a new one drops them all.
    void SetRenderer(SDL_Renderer* renderer);

    TTF_Font* Font(int size, bool bold);
    // In pixels; 0 when the font cannot be opened.
    int Width(std::string_view text, int size, bool bold);

    // Every fitting below measures only as much of a text as could fit at all (no character is
    // taken to be narrower than a quarter of its size), by bisection: a title of any length
    // costs a few measurements of a line's worth of it.

    // The text as it fits `width`: at `size` when it can, else at the largest size down to
    // `smallest` at which it does, else at `smallest`, cut with an ellipsis. `size` is changed to
    // the size chosen.
    std::string Fit(std::string_view text, float width, int& size, bool bold, int smallest);
    // The text at `size`, cut with an ellipsis when it is wider than `width`.
    std::string Cut(std::string_view text, float width, int size, bool bold);
    // The text broken at spaces (a word longer than the line between two characters) into lines
    // that fit `width`, all at `size`, at most `lines` of them: the last one is cut with an
    // ellipsis when more is left.
    std::vector<std::string> Wrap(std::string_view text, float width, int size, bool bold,
                                  int lines);
    // Byte offsets at character boundaries: the end of the longest run of `text` from `begin`
    // that fits `width`, and the start of the longest run that ends at `end`.
    std::size_t FittingEnd(std::string_view text, std::size_t begin, float width, int size,
                           bool bold);
    std::size_t FittingBegin(std::string_view text, std::size_t end, float width, int size,
                             bool bold);
    Rendered* Render(const std::string& text, int size, bool bold, Colour colour);

    // Once per drawn frame: forgets the fonts and textures not used for a while.
    void EndFrame();
    std::size_t OpenFonts() const noexcept { return _fonts.size(); }
    std::size_t MeasuredTexts() const noexcept;
    // The smallest size any text was rendered at (0 before the first).
    int SmallestRendered() const noexcept { return _smallestRendered; }

private:
    void DropTextures();

    struct Measured {
        int width = 0;
        std::uint64_t usedInFrame = 0;
    };
    // Looked up by a view of the text, so that a text measured before costs no copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct OpenFont {
        TTF_Font* font = nullptr;
        std::uint64_t usedInFrame = 0;
        std::unordered_map<std::string, Measured, TextHash, std::equal_to<>> widths;
    };
    OpenFont* Open(int size, bool bold);

    SDL_Renderer* _renderer;
    std::string _faces[2];           // the regular and the bold face's file; the fonts read them
    std::map<int, OpenFont> _fonts;  // size * 2 + bold
    std::map<std::string, Rendered> _texts;
    std::uint64_t _frame = 0;
    int _smallestRendered = 0;
};

// The offsets at which the UTF-8 characters of `text` begin from `from` on, at most `most` of
// them, and after them the offset where the last one ends.
std::vector<std::size_t> CharacterStarts(std::string_view text, std::size_t from = 0,
                                         std::size_t most = static_cast<std::size_t>(-1));

}  // namespace Engine::Desktop::detail
