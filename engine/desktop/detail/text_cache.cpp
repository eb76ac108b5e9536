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

constexpr std::uint64_t KeepFrames = 240;

}  // namespace

std::vector<std::size_t> CharacterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

TextCache::~TextCache() {
    DropTextures();
    for (auto& [key, open] : _fonts) TTF_CloseFont(open.font);
    _fonts.clear();
}

bool TextCache::Usable() {
    return Font(16, false) != nullptr && Font(16, true) != nullptr;
}

void TextCache::SetRenderer(SDL_Renderer* renderer) {
    DropTextures();
    _renderer = renderer;
}

void TextCache::DropTextures() {
    for (auto& [key, text] : _texts) SDL_DestroyTexture(text.texture);
    _texts.clear();
}

TTF_Font* TextCache::Font(int size, bool bold) {
    size = std::clamp(size, 6, 200);
    const int key = size * 2 + (bold ? 1 : 0);
    if (auto found = _fonts.find(key); found != _fonts.end()) {
        found->second.usedInFrame = _frame;
        return found->second.font;
    }
    // Every size is opened on the face's bytes, read once: a font opened on its file would hold a
    // descriptor of its own for as long as it is kept, one more for each size a title fits in.
    std::string& face = _faces[bold ? 1 : 0];
    if (face.empty()) {
        std::ifstream file(
            std::string(PLOK_FONT_DIR) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf"),
            std::ios::binary);
        face.assign(std::istreambuf_iterator<char>(file), {});
        if (face.empty()) return nullptr;
    }
    SDL_RWops* bytes = SDL_RWFromConstMem(face.data(), static_cast<int>(face.size()));
    TTF_Font* font = bytes != nullptr ? TTF_OpenFontRW(bytes, 1, size) : nullptr;
    if (font != nullptr) _fonts[key] = {font, _frame};
    return font;
}

int TextCache::Width(const std::string& text, int size, bool bold) {
    int width = 0;
    if (TTF_Font* font = Font(size, bold); font != nullptr && !text.empty()) {
        TTF_SizeUTF8(font, text.c_str(), &width, nullptr);
    }
    return width;
}

std::string TextCache::Fit(const std::string& text, float width, int& size, bool bold) {
    const int smallest = std::max(6, size * 3 / 4);
    for (; size > smallest; --size) {
        if (static_cast<float>(Width(text, size, bold)) <= width) return text;
    }
    if (static_cast<float>(Width(text, size, bold)) <= width) return text;
    const auto starts = CharacterStarts(text);
    std::string shown = text;
    for (std::size_t n = starts.size() - 1; n > 0; --n) {
        shown = text.substr(0, starts[n - 1]) + "…";
        if (static_cast<float>(Width(shown, size, bold)) <= width) break;
    }
    return shown;
}

std::vector<std::string> TextCache::Wrap(const std::string& text, float width, int size, bool bold,
                                         int lines) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size() && static_cast<int>(out.size()) < lines) {
        if (static_cast<int>(out.size()) == lines - 1 ||
            static_cast<float>(Width(text.substr(start), size, bold)) <= width) {
            int fitted = size;
            out.push_back(Fit(text.substr(start), width, fitted, bold));
            break;
        }
        // The longest run of whole words that fits; a word longer than the line is cut.
        std::size_t end = start;
        for (std::size_t space = text.find(' ', start); space != std::string::npos;
             space = text.find(' ', space + 1)) {
            if (static_cast<float>(Width(text.substr(start, space - start), size, bold)) > width)
                break;
            end = space;
        }
        if (end == start) {
            int fitted = size;
            out.push_back(Fit(text.substr(start), width, fitted, bold));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string TextCache::FitEnd(const std::string& text, float width, int size, bool bold) {
    const auto starts = CharacterStarts(text);
    std::string shown = text;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        if (static_cast<float>(Width(text.substr(starts[i]), size, bold)) <= width) break;
        shown = "…" + text.substr(starts[i + 1]);
    }
    return shown;
}

TextCache::Rendered* TextCache::Render(const std::string& text, int size, bool bold, Colour c) {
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
    return &(_texts[key] = entry);
}

void TextCache::EndFrame() {
    ++_frame;
    std::erase_if(_texts, [this](auto& entry) {
        if (_frame - entry.second.usedInFrame < KeepFrames) return false;
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
    // Every title that is fitted tries sizes of its own: keep only those still in use.
    std::erase_if(_fonts, [this](auto& entry) {
        if (_frame - entry.second.usedInFrame < KeepFrames) return false;
        TTF_CloseFont(entry.second.font);
        return true;
    });
}

}  // namespace Engine::Desktop::detail
