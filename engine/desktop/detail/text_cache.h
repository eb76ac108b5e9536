#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/desktop/detail/theme.h"

struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace Engine::Desktop::detail {

// The fonts and the texts rendered with them, kept while they are drawn: a font or a text (as a
// texture) that has not been used for a few hundred frames is let go. Main thread only.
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
    int Width(const std::string& text, int size, bool bold);
    // The text as it fits `width`: first a little smaller (down to 3/4 of `size`), then cut with
    // an ellipsis. `size` is changed to the size chosen.
    std::string Fit(const std::string& text, float width, int& size, bool bold);
    // The text broken at spaces into lines that fit `width`, at most `lines` of them (the last
    // cut with an ellipsis when the text is longer).
    std::vector<std::string> Wrap(const std::string& text, float width, int size, bool bold,
                                  int lines);
    // The end of the text that fits `width`, led by an ellipsis when cut (for a text being typed).
    std::string FitEnd(const std::string& text, float width, int size, bool bold);
    Rendered* Render(const std::string& text, int size, bool bold, Colour colour);

    // Once per drawn frame: forgets the fonts and textures not used for a while.
    void EndFrame();
    std::size_t OpenFonts() const noexcept { return _fonts.size(); }

private:
    void DropTextures();

    struct OpenFont {
        TTF_Font* font = nullptr;
        std::uint64_t usedInFrame = 0;
    };

    SDL_Renderer* _renderer;
    std::string _faces[2];           // the regular and the bold face's file; the fonts read them
    std::map<int, OpenFont> _fonts;  // size * 2 + bold
    std::map<std::string, Rendered> _texts;
    std::uint64_t _frame = 0;
};

// The offsets at which the UTF-8 characters of `text` begin, and its length at the end.
std::vector<std::size_t> CharacterStarts(const std::string& text);

}  // namespace Engine::Desktop::detail
