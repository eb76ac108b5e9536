/*
 * Measures, fits, wraps and renders text with the DejaVu fonts, keeping the open fonts, measured
 * widths and finished textures for reuse. Fit, Cut, Wrap and the Fitting methods search for a size
 * or a cut by asking Width repeatedly, and Render turns the chosen string into a texture. Whatever
 * is used is stamped with the current frame number, and EndFrame advances that number and drops
 * what has gone unused for long. Text is cut at UTF-8 character starts, never inside a character.
 */
#include "engine/desktop/detail/text_cache.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef PLOK_FONT_DIR
#define PLOK_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace Engine::Desktop::detail {

namespace {

// Counted in calls of EndFrame, not in time.
constexpr std::uint64_t KeepFrames = 240;
constexpr std::uint64_t SweepWidthsEvery = 60;
constexpr const char* Ellipsis = "…";

// How many characters of a text can be seen in `width` at most: DejaVu has no glyph that
// anyone reads narrower than a quarter of the size (zero-width marks only join others).
std::size_t MeasurableCharacters(float width, int size) {
    const float narrowest = std::max(1.0f, static_cast<float>(size) * 0.25f);
    // Width 100 at size 16 gives 100 / 4 + 2 = 27. This bound keeps the searches from measuring
    // the whole of a very long text.
    return static_cast<std::size_t>(std::max(0.0f, width) / narrowest) + 2;
}

// The largest value in [low, high] for which `holds` is true, where it holds up to some value
// and not after it; `low` when it holds nowhere above it.
template <class T, class Holds>
T LastTrue(T low, T high, Holds holds) {
    while (low < high) {
        // The middle is rounded up, because `low = middle` would otherwise make no progress with
        // two values left: for 4 and 5 it tries 5. `low` itself is never tested.
        const T middle = low + (high - low + 1) / 2;
        if (holds(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

}  // namespace

// Gives at most `most` character starts and then the offset where the scan stopped, so entry n is
// the end of the first n characters and a last entry equal to text.size() means that the whole
// text was covered. "aéb" gives 0, 1, 3, 4; with `most` = 2 it gives 0, 1, 3.
std::vector<std::size_t> CharacterStarts(std::string_view text, std::size_t from,
                                         std::size_t most) {
    std::vector<std::size_t> starts;
    std::size_t i = std::min(from, text.size());
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (starts.size() == most) break;
        starts.push_back(i);
    }
    starts.push_back(i);
    return starts;
}

TextCache::~TextCache() {
    DropTextures();
    // The fonts read from the bytes in `_faces`, so they are closed here, before the members are
    // destroyed.
    for (auto& [key, open] : _fonts) TTF_CloseFont(open.font);
    _fonts.clear();
}

bool TextCache::Usable() {
    return Font(16, false) != nullptr && Font(16, true) != nullptr;
}

void TextCache::SetRenderer(SDL_Renderer* renderer) {
    // Textures belong to the renderer that made them and can't be used with another. Fonts and
    // widths don't depend on it and are kept.
    DropTextures();
    _renderer = renderer;
}

void TextCache::DropTextures() {
    for (auto& [key, text] : _texts) SDL_DestroyTexture(text.texture);
    _texts.clear();
}

TTF_Font* TextCache::Font(int size, bool bold) {
    OpenFont* open = Open(size, bold);
    return open != nullptr ? open->font : nullptr;
}

TextCache::OpenFont* TextCache::Open(int size, bool bold) {
    size = std::clamp(size, 6, 200);
    // Size and weight share one number: size 16 is 32 in regular and 33 in bold.
    const int key = size * 2 + (bold ? 1 : 0);
    if (auto found = _fonts.find(key); found != _fonts.end()) {
        found->second.usedInFrame = _frame;
        return &found->second;
    }
    // Every size is opened on the face's bytes, read once: a font opened on its file would hold a
    // descriptor of its own for as long as it is kept, one more for each size a title fits in.
    std::string& face = _faces[bold ? 1 : 0];
    if (face.empty()) {
        std::ifstream file(
            std::string(PLOK_FONT_DIR) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf"),
            std::ios::binary);
        face.assign(std::istreambuf_iterator<char>(file), {});
        // A file that can't be read leaves the face empty, so the next call tries again.
        if (face.empty()) return nullptr;
    }
    // SDL does not copy this memory: the face's string must stay unchanged for as long as a font
    // opened on it lives. The 1 below hands the stream to the font, which closes it.
    SDL_RWops* bytes = SDL_RWFromConstMem(face.data(), static_cast<int>(face.size()));
    TTF_Font* font = bytes != nullptr ? TTF_OpenFontRW(bytes, 1, size) : nullptr;
    if (font == nullptr) return nullptr;
    OpenFont& open = _fonts[key];
    open.font = font;
    open.usedInFrame = _frame;
    return &open;
}

int TextCache::Width(std::string_view text, int size, bool bold) {
    OpenFont* open = Open(size, bold);
    if (open == nullptr || text.empty()) return 0;
    if (auto found = open->widths.find(text); found != open->widths.end()) {
        found->second.usedInFrame = _frame;
        return found->second.width;
    }
    // SDL_ttf needs a terminating zero, which a string_view does not promise; the copy then
    // becomes the key of the stored width.
    std::string terminated(text);
    int width = 0;
    if (TTF_SizeUTF8(open->font, terminated.c_str(), &width, nullptr) != 0) return 0;
    open->widths.emplace(std::move(terminated), Measured{width, _frame});
    return width;
}

std::string TextCache::Fit(std::string_view text, float width, int& size, bool bold, int smallest) {
    // Keeps the lower bound at 1 or more and no higher than the size asked for, so the search
    // range below is valid.
    smallest = std::clamp(smallest, 1, std::max(size, 1));
    const auto starts = CharacterStarts(text, 0, MeasurableCharacters(width, smallest) + 1);
    // More characters than could fit at the smallest size: no size makes it fit.
    if (starts.back() == text.size()) {
        auto fitsAt = [&](int s) { return static_cast<float>(Width(text, s, bold)) <= width; };
        if (fitsAt(size)) return std::string(text);
        if (fitsAt(smallest)) {
            // `size` has failed and `smallest` has passed, so the answer lies between them. From
            // 15 to 19 with 17 the largest that fits, it tries 17, then 18, and settles on 17.
            size = LastTrue(smallest, size - 1, fitsAt);
            return std::string(text);
        }
    }
    size = smallest;
    return Cut(text, width, size, bold);
}

std::string TextCache::Cut(std::string_view text, float width, int size, bool bold) {
    const auto starts = CharacterStarts(text, 0, MeasurableCharacters(width, size));
    if (starts.back() == text.size() && static_cast<float>(Width(text, size, bold)) <= width) {
        return std::string(text);
    }
    auto shown = [&](std::size_t characters) {
        // Spaces before the cut are dropped, so the ellipsis follows the last word directly.
        std::string_view kept = text.substr(0, starts[characters]);
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        return std::string(kept) + Ellipsis;
    };
    // Each candidate is measured together with its ellipsis. Zero characters counts as fitting
    // without a test, so a width too small for anything still gives the ellipsis alone.
    const std::size_t characters = LastTrue<std::size_t>(0, starts.size() - 1, [&](std::size_t n) {
        return n == 0 || static_cast<float>(Width(shown(n), size, bold)) <= width;
    });
    return shown(characters);
}

// Gives a byte offset into `text`, not a number of characters. If not even one character fits, it
// is the start itself, so a caller that loops must see to its own progress.
std::size_t TextCache::FittingEnd(std::string_view text, std::size_t begin, float width, int size,
                                  bool bold) {
    const auto starts = CharacterStarts(text, begin, MeasurableCharacters(width, size));
    const std::size_t characters = LastTrue<std::size_t>(0, starts.size() - 1, [&](std::size_t n) {
        return n == 0 || static_cast<float>(Width(text.substr(starts[0], starts[n] - starts[0]),
                                                  size, bold)) <= width;
    });
    return starts[characters];
}

std::size_t TextCache::FittingBegin(std::string_view text, std::size_t end, float width, int size,
                                    bool bold) {
    end = std::min(end, text.size());
    // The character starts before `end`, nearest first.
    std::vector<std::size_t> before{end};
    const std::size_t most = MeasurableCharacters(width, size);
    for (std::size_t i = end; i > 0 && before.size() <= most;) {
        --i;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) before.push_back(i);
    }
    const std::size_t characters = LastTrue<std::size_t>(0, before.size() - 1, [&](std::size_t n) {
        return n == 0 || static_cast<float>(
                             Width(text.substr(before[n], end - before[n]), size, bold)) <= width;
    });
    return before[characters];
}

std::vector<std::string> TextCache::Wrap(std::string_view text, float width, int size, bool bold,
                                         int lines) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    while (start < text.size() && static_cast<int>(out.size()) < lines) {
        const std::string_view rest = text.substr(start);
        // The last line allowed takes all the remaining text and lets Cut shorten it.
        if (static_cast<int>(out.size()) == lines - 1) {
            out.push_back(Cut(rest, width, size, bold));
            break;
        }
        const auto starts = CharacterStarts(rest, 0, MeasurableCharacters(width, size) + 1);
        if (starts.back() == rest.size() && static_cast<float>(Width(rest, size, bold)) <= width) {
            out.emplace_back(rest);
            break;
        }
        // The longest run of whole words that fits, else as many characters as fit.
        std::vector<std::size_t> spaces;
        // Only the first space of a run is noted, as the end of a word. The text never starts with
        // a space here, so i - 1 is valid and no line comes out empty.
        for (std::size_t i = 1; i < starts.back(); ++i) {
            if (rest[i] == ' ' && rest[i - 1] != ' ') spaces.push_back(i);
        }
        auto fitsTo = [&](std::size_t end) {
            return static_cast<float>(Width(rest.substr(0, end), size, bold)) <= width;
        };
        std::size_t end = 0;
        // The first word is tested by itself because LastTrue takes its lower bound for granted.
        // In "one two three" the candidates are 3 and 7.
        if (!spaces.empty() && fitsTo(spaces[0])) {
            end = spaces[LastTrue<std::size_t>(0, spaces.size() - 1,
                                               [&](std::size_t i) { return fitsTo(spaces[i]); })];
        } else {
            // A word wider than the line is broken inside. At least one whole character is taken
            // even if it doesn't fit, or `start` would not advance and the loop would go on adding
            // empty lines.
            end =
                std::max(FittingEnd(rest, 0, width, size, bold), starts.size() > 1 ? starts[1] : 1);
        }
        out.emplace_back(rest.substr(0, end));
        start += end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    return out;
}

TextCache::Rendered* TextCache::Render(const std::string& text, int size, bool bold, Colour c) {
    // Noted before the cache lookup, so it covers the smallest size requested, whether or not a
    // texture comes of it; 0 means none yet.
    if (!text.empty() && (_smallestRendered == 0 || size < _smallestRendered)) {
        _smallestRendered = size;
    }
    // The text comes last, after the fixed fields, so nothing in it can be mistaken for a size or
    // a colour.
    std::string key = std::to_string(size) + (bold ? "b" : "r") + std::to_string(c.r) + "," +
                      std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) +
                      ":" + text;
    if (auto found = _texts.find(key); found != _texts.end()) {
        found->second.usedInFrame = _frame;
        return &found->second;
    }
    TTF_Font* font = Font(size, bold);
    if (font == nullptr || _renderer == nullptr) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), {c.r, c.g, c.b, c.a});
    if (surface == nullptr) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(_renderer, surface);
    Rendered entry{texture, surface->w, surface->h, _frame};
    SDL_FreeSurface(surface);
    if (texture == nullptr) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    // The cache keeps ownership of the texture. The pointer must not be held across frames, since
    // EndFrame or DropTextures may remove the entry.
    return &(_texts[key] = entry);
}

std::size_t TextCache::MeasuredTexts() const noexcept {
    std::size_t count = 0;
    for (const auto& [key, open] : _fonts) count += open.widths.size();
    return count;
}

void TextCache::EndFrame() {
    ++_frame;
    std::erase_if(_texts, [this](auto& entry) {
        // A text last used in frame 100 goes when the counter reaches 340. Its texture is
        // destroyed by hand, as erasing the entry would merely forget the pointer.
        if (_frame - entry.second.usedInFrame < KeepFrames) return false;
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
    // Every title that is fitted tries sizes of its own: keep only those still in use, and of
    // each the widths of the texts (and of the stretches that fitting tried) still drawn.
    for (auto font = _fonts.begin(); font != _fonts.end();) {
        OpenFont& open = font->second;
        if (_frame - open.usedInFrame >= KeepFrames) {
            TTF_CloseFont(open.font);
            // erase gives the next font, hence no increment on this path. The widths measured with
            // this font go with it.
            font = _fonts.erase(font);
            continue;
        }
        // Swept now and then, not every frame: a frame measures a few texts, and keeps hundreds.
        if (_frame % SweepWidthsEvery == 0) {
            std::erase_if(open.widths, [this](const auto& measured) {
                return _frame - measured.second.usedInFrame >= KeepFrames;
            });
        }
        ++font;
    }
}

}  // namespace Engine::Desktop::detail
