#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/desktop/detail/geometry.h"
#include "engine/desktop/detail/input_router.h"

struct SDL_Texture;

namespace Engine {
class Component;
class SceneObject;
class World;
}  // namespace Engine

namespace Engine::Desktop::detail {

class MpvVideoOutput;
class NoiseTexture;
class Painter;
class Signature;

// Where each object is drawn: a screen (video, noise, the video player's set) fills the window,
// everything else sits in the column, each by its rect hint inside its parent.
class Layout {
public:
    explicit Layout(const Stage& stage) : _stage(stage) {}
    Box Of(const SceneObject& object);
    const Stage& GetStage() const noexcept { return _stage; }

private:
    Stage _stage;
    std::map<const SceneObject*, Box> _boxes;
};

bool IsScreen(const SceneObject& object);
// Where a picture of `width` x `height` goes in `screen`: as large as it allows, its shape kept.
Box LetterBox(const Box& screen, int width, int height);

// The videos' latest pictures as textures, uploaded only when mpv made a new one.
class VideoPictures {
public:
    ~VideoPictures() { Drop(); }
    // The texture with the output's latest picture (null when it has none); uploads a new one.
    SDL_Texture* Picture(MpvVideoOutput& output, Painter& painter, int& width, int& height);
    // Whether the output has a picture that has not been uploaded yet.
    bool Changed(const MpvVideoOutput& output) const;
    // Where the output's picture went when it was last drawn (empty when none).
    Box& PlaceOf(const MpvVideoOutput& output) { return _videos[&output].place; }
    // Forgets the outputs that are gone.
    void Keep(const std::vector<MpvVideoOutput*>& live);
    void Drop();

private:
    struct Video {
        SDL_Texture* texture = nullptr;
        void* renderer = nullptr;
        int width = 0;
        int height = 0;
        std::uint32_t format = 0;
        std::uint64_t serial = 0;
        Box place;
    };
    std::map<const MpvVideoOutput*, Video> _videos;
};

// What one drawn frame needs besides the painter.
struct DrawContext {
    Painter& paint;
    Layout& layout;
    const InputRouter& input;
    VideoPictures& pictures;
    NoiseTexture& noise;
    const std::set<std::string>& defaultButtons;  // drawn in the accent colour (Enter works them)
    const std::string& caption;                   // the text element drawn as the video's caption
    const std::set<std::string>& hidden;          // text elements that the window draws elsewhere
    const std::string& setMark;                   // on the video player's set
    float overlayOpacity = 1;                     // of the controls that fade with the overlay
    bool caretOn = false;
    bool videoShown = false;  // a video screen with a picture: the caption shows over it
    std::vector<InputRouter::Hit> hits = {};
};

// Draws the shown object's components through one table of widget kinds, and records where its
// controls went. `Describe` adds, for the same table, everything about it that a drawing shows,
// so that a frame can tell whether anything but the moving pictures changed.
void DrawObject(SceneObject& object, DrawContext& context);
void DescribeObject(const SceneObject& object, const DrawContext& context, Signature& out);
// The suggestions of the field that takes the keys, in a list under it, above everything else;
// each row is a hit of its own. (What they show is in the field's description.)
void DrawSuggestions(DrawContext& context);

}  // namespace Engine::Desktop::detail
