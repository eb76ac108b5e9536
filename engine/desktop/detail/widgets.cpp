/*
 * Paints scene objects and summarises what they would show, both through one table that maps a
 * component's exact type to a draw and a describe function. DrawObject takes the object's box from
 * the Layout, runs the draw function of each known component, and the controls among them append
 * their boxes to the context's hit list as they are painted. DescribeObject walks the same
 * components and feeds the state their looks depend on into a Signature. DrawSuggestions has to
 * run after the objects, because its list covers them. Video pixels take their own path:
 * VideoPictures turns an output's frame into a texture, which LetterBox then places within the
 * screen.
 */
#include "engine/desktop/detail/widgets.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <typeindex>
#include <unordered_map>

#include "engine/button.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/noise.h"
#include "engine/desktop/detail/painter.h"
#include "engine/desktop/detail/signature.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"

namespace Engine::Desktop::detail {

namespace {

// A name other than "bgr0" is taken as red first, so the caller has to pass one of these two
// layouts.
std::uint32_t SdlFormat(const char* mpvFormat) {
    // mpv names the bytes in memory order, SDL the bits of a 32-bit word.
    const bool bgr = std::strcmp(mpvFormat, "bgr0") == 0;
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    // On a little-endian machine the bytes B, G, R, 0 load as the word 0x00RRGGBB, which SDL calls
    // XRGB8888; the names therefore look reversed against mpv's.
    return bgr ? SDL_PIXELFORMAT_XRGB8888 : SDL_PIXELFORMAT_XBGR8888;
#else
    return bgr ? SDL_PIXELFORMAT_BGRX8888 : SDL_PIXELFORMAT_RGBX8888;
#endif
}

bool Hovered(const DrawContext& c, const Box& box) {
    return box.Contains(c.input.MouseX(), c.input.MouseY());
}

// Null stands both for a screen without a source and for a source whose output is of another
// class; drawing and describing treat the two alike, as a screen with no picture.
MpvVideoOutput* OutputOf(const VideoScreen& screen) {
    if (screen.source == nullptr) return nullptr;
    return dynamic_cast<MpvVideoOutput*>(&screen.source->Output());
}

float OpacityOf(const SceneObject& object, const DrawContext& c) {
    return c.input.IsOverlayControl(object) ? c.overlayOpacity : 1.0f;
}

// The ring of the keyboard's focus, around the control it is on.
void FocusRing(const SceneObject& object, const Box& box, DrawContext& c) {
    if (c.input.KeyboardFocus() != &object) return;
    // The ring is 6% of the control's height but at least 2 pixels. Its corner radius grows by the
    // same amount, so that it stays parallel to the control's: a height of 50 gives a ring of 3
    // and a radius of 11 + 3 = 14. It has to be painted before the control, which then covers its
    // middle.
    const float ring = std::max(2.0f, box.h * 0.06f);
    c.paint.FillRounded(box.Inset(-ring), box.h * 0.22f + ring, c.paint.Colours().focusRing);
}

// ---- the widget kinds ---------------------------------------------------------------------

void DrawPanel(const Component&, SceneObject& object, const Box& box, DrawContext& c) {
    // The backdrop reaches beyond the panel's own box: 200 x 100 gives a pad of 5 + 6 = 11 and a
    // backdrop of 222 x 122. The hit uses this larger box too, so what is painted and what takes
    // presses agree.
    const float pad = std::min(box.w, box.h) * 0.05f + 6;
    const Box backdrop{box.x - pad, box.y - pad, box.w + 2 * pad, box.h + 2 * pad};
    c.paint.FillRounded(backdrop, 16, c.paint.Colours().panel);
    // Takes the presses that land beside its controls, so none reaches what it covers.
    c.hits.push_back({&object, backdrop});
}

void DrawSet(const Component&, SceneObject&, const Box& box, DrawContext& c) {
    // The set itself, seen while neither of its screens is shown.
    c.paint.Fill(box, c.paint.Colours().set);
    // The lesser of the two limits keeps the mark within a narrow window as well as a low one: at
    // 540 x 960 they are 153.6 and 162, so the text size is 153.
    const float mark = std::min(box.h * 0.16f, box.w * 0.3f);
    c.paint.Text(c.setMark, box, static_cast<int>(mark), true, c.paint.Colours().setMark,
                 Align::Centre);
}

void DrawNoise(const Component&, SceneObject&, const Box& box, DrawContext& c) {
    c.noise.Draw(c.paint, box);
}

void DrawVideo(const Component& component, SceneObject&, const Box& box, DrawContext& c) {
    const Colour bars = c.paint.Colours().video;
    MpvVideoOutput* output = OutputOf(static_cast<const VideoScreen&>(component));
    if (output == nullptr) {
        c.paint.Fill(box, bars);
        return;
    }
    // The size is passed on before the frame is fetched, so that the output knows what to render
    // for. The frame that comes back may still have another size, which LetterBox copes with.
    output->SetFitSize(static_cast<int>(box.w), static_cast<int>(box.h));
    int width = 0, height = 0;
    SDL_Texture* texture = c.pictures.Picture(*output, c.paint, width, height);
    // A reference into the map's entry, which later insertions do not move. It is emptied first,
    // so that the early return below leaves no place from an earlier drawing behind.
    Box& place = c.pictures.PlaceOf(*output);
    place = {};
    if (texture == nullptr || width <= 0 || height <= 0) {
        c.paint.Fill(box, bars);
        return;
    }
    // mpv renders the picture at the size it is shown at, so that it is copied, not scaled, here;
    // only the bars beside it are filled, not the whole screen under it again.
    place = LetterBox(box, width, height);
    // Top and bottom bars span the full width, the side bars only the picture's height, so none
    // overlap. For a 540 x 304 picture in a 540 x 960 box, place.y is 328: the top and bottom bars
    // are 328 high, and the side bars have no width and are skipped.
    for (const Box& bar :
         {Box{box.x, box.y, box.w, place.y - box.y},
          Box{box.x, place.y + place.h, box.w, box.y + box.h - place.y - place.h},
          Box{box.x, place.y, place.x - box.x, place.h},
          Box{place.x + place.w, place.y, box.x + box.w - place.x - place.w, place.h}}) {
        if (!bar.Empty()) c.paint.Fill(bar, bars);
    }
    c.paint.Picture(texture, place);
}

void DrawText(const Component& component, SceneObject& object, const Box& box, DrawContext& c) {
    const auto& text = static_cast<const Text&>(component).text;
    // This comes before the caption test, so a hidden name is not drawn even when it is the
    // caption.
    if (c.hidden.count(object.Name()) != 0) return;
    const Theme& theme = c.paint.Colours();
    if (object.Name() == c.caption) {
        // A caption with no video or no words leaves nothing at all, not even its band, and does
        // not fall through to the plain text below.
        if (!c.videoShown || text.empty()) return;
        // The opacity belongs to the painter that all widgets share, so it must be put back before
        // returning, or whatever is drawn next would fade as well.
        const float before = c.paint.Opacity();
        c.paint.SetOpacity(c.overlayOpacity);
        c.paint.FillRounded(box, box.h * 0.25f, theme.captionBand);
        c.paint.Text(text, box.Inset(box.h * 0.14f), static_cast<int>(box.h * 0.42f), true,
                     theme.caption, Align::Centre);
        c.paint.SetOpacity(before);
        return;
    }
    c.paint.Text(text, box, static_cast<int>(box.h * 0.5f), false, theme.text, Align::Centre);
}

void DrawButton(const Component& component, SceneObject& object, const Box& box, DrawContext& c) {
    const auto& button = static_cast<const Button&>(component);
    const Theme& t = c.paint.Colours();
    const bool accent = c.defaultButtons.count(object.Name()) != 0;
    const bool hover = Hovered(c, box);
    // A held button looks pressed only while the pointer is still over it; dragging off it brings
    // back the normal fill.
    const bool pressed = hover && c.input.Pressed() == &object;
    // The later tests override the earlier ones: disabled wins over pressed, pressed over hover,
    // and hover over the resting colour.
    Colour fill = accent ? t.accent : t.button;
    if (hover) fill = accent ? t.accentHover : t.buttonHover;
    if (pressed) fill = accent ? t.accentPressed : t.buttonPressed;
    if (!button.interactable) fill = t.disabled;
    const float before = c.paint.Opacity();
    c.paint.SetOpacity(OpacityOf(object, c));
    FocusRing(object, box, c);
    c.paint.FillRounded(box, box.h * 0.22f, fill);
    // 38% of the height, capped at 34, with the smallest readable size applied last so that it
    // wins over the cap. A height of 50 gives 19; a height of 100 would give 38 and is held to 34.
    const int size =
        std::max(c.paint.SmallestText(), std::min(static_cast<int>(box.h * 0.38f), 34));
    c.paint.Text(button.label, box.Inset(box.h * 0.12f), size, true,
                 button.interactable ? t.label : t.disabledLabel, Align::Centre);
    c.paint.SetOpacity(before);
    // Recorded for a disabled button too, so that it still occupies its place in the hit list
    // above the panel behind it.
    c.hits.push_back({&object, box});
}

void DrawToggle(const Component& component, SceneObject& object, const Box& box, DrawContext& c) {
    const auto& toggle = static_cast<const Toggle&>(component);
    const Theme& t = c.paint.Colours();
    FocusRing(object, box, c);
    c.paint.FillRounded(box, box.h * 0.22f, Hovered(c, box) ? t.toggleHover : t.toggle);
    const float trackH = box.h * 0.56f;
    const float trackW = trackH * 1.8f;
    // The switch sits at the right end. With a height of 50 the track is 28 high and 50.4 wide, 15
    // from the right edge, and the knob is 22.4 across with a gap of 2.8 to the track on three
    // sides.
    const Box track{box.x + box.w - trackW - box.h * 0.3f, box.y + (box.h - trackH) / 2, trackW,
                    trackH};
    c.paint.FillRounded(track, trackH / 2, toggle.isOn ? t.accent : t.track);
    const float knob = trackH * 0.8f;
    const float knobX =
        toggle.isOn ? track.x + track.w - knob - trackH * 0.1f : track.x + trackH * 0.1f;
    c.paint.FillRounded({knobX, track.y + trackH * 0.1f, knob, knob}, knob / 2, t.knob);
    const int size = std::max(c.paint.SmallestText(), std::min(static_cast<int>(box.h * 0.4f), 30));
    // The label starts 0.35 of the height in, and its width is reduced by 0.5 of it, so it ends
    // 0.15 of the height before the track.
    c.paint.Text(toggle.label,
                 {box.x + box.h * 0.35f, box.y, track.x - box.x - box.h * 0.5f, box.h}, size, false,
                 t.toggleLabel, Align::Left);
    c.hits.push_back({&object, box});
}

void DrawField(const Component& component, SceneObject& object, const Box& box, DrawContext& c) {
    const auto& field = static_cast<const InputField&>(component);
    const Theme& t = c.paint.Colours();
    const bool focused = c.input.Focus() == &object;
    if (focused) c.paint.FillRounded(box.Inset(-3), box.h * 0.22f + 3, t.accent);
    c.paint.FillRounded(box, box.h * 0.22f, t.field);
    const int size =
        std::max(c.paint.SmallestText(), std::min(static_cast<int>(box.h * 0.42f), 34));
    const float pad = box.h * 0.3f;
    const Box inner{box.x + pad, box.y, box.w - 2 * pad, box.h};
    // Recorded ahead of the early returns below, so that the field can be hit whether it is empty,
    // unfocused or being typed in.
    c.hits.push_back({&object, box});
    // An empty field keeps its placeholder even while it has the focus; the caret is then drawn
    // over it.
    if (field.text.empty()) {
        c.paint.Text(field.placeholder, inner, size, false, t.placeholder, Align::Left);
    } else if (!focused) {
        c.paint.Text(c.paint.Texts().Cut(field.text, inner.w, size, false), inner, size, false,
                     t.fieldText, Align::Left);
    }
    if (!focused) return;
    // The stretch of the text around the caret that fits, the caret where it is in it.
    TextCache& texts = c.paint.Texts();
    const std::string& text = field.text;
    // Caret, begin and end are byte offsets into the text. The clamp keeps a caret beyond the end
    // from reaching the substring calls, which throw when the start lies past the end.
    const std::size_t caret = std::min(c.input.Caret(), text.size());
    // Three pixels are kept for the caret: a gap of 1 and its width of 2. With x limited to room
    // further down, its right edge falls at most on inner.x + inner.w.
    const float room = inner.w - 3;
    // The start is found first, from the caret backwards, so that the caret stays in view; the
    // rest of the room is then filled forwards from that start.
    const std::size_t begin = texts.FittingBegin(text, caret, room, size, false);
    const std::size_t end = texts.FittingEnd(text, begin, room, size, false);
    const std::string shown = text.substr(begin, end - begin);
    if (!shown.empty()) {
        c.paint.Text(shown, {inner.x, inner.y, inner.w + 1, inner.h}, size, false, t.fieldText,
                     Align::Left);
    }
    if (!c.caretOn) return;
    // Measured from the first visible byte, not from the start of the text, since the text is
    // painted from there.
    const float x = static_cast<float>(
        texts.Width(std::string_view(text).substr(begin, caret - begin), size, false));
    const float caretH = static_cast<float>(size) * 1.2f;
    c.paint.Fill({inner.x + std::min(x, room) + 1, box.y + (box.h - caretH) / 2, 2, caretH},
                 t.fieldText);
}

// ---- what each kind shows -------------------------------------------------------------------
// Every list and every optional part is led by its count or its flag, so that no two different
// drawings read as the same items.

void DescribeNothing(const Component&, const SceneObject&, const DrawContext&, Signature&) {}

void DescribeVideo(const Component& component, const SceneObject&, const DrawContext&,
                   Signature& out) {
    const MpvVideoOutput* output = OutputOf(static_cast<const VideoScreen&>(component));
    const VideoFrame frame = output != nullptr ? output->Frame() : VideoFrame{};
    // The pictures themselves are the video's own region; whether there is one is everyone's.
    out.Add(frame.pixels != nullptr);
    // The size decides where the picture and its bars go, so a change of size alters the
    // description although a new picture of the same size does not.
    if (frame.pixels != nullptr) out.Add(frame.width).Add(frame.height);
}

void DescribeText(const Component& component, const SceneObject& object, const DrawContext& c,
                  Signature& out) {
    out.Add(static_cast<const Text&>(component).text);
    // Only the caption depends on whether a video is shown; adding this for other texts would make
    // their descriptions change without a change in their looks.
    if (object.Name() == c.caption) out.Add(c.videoShown);
}

void DescribeButton(const Component& component, const SceneObject& object, const DrawContext& c,
                    Signature& out) {
    const auto& button = static_cast<const Button&>(component);
    // Pressed is added without regard to the pointer. DescribeObject adds the hover flag for this
    // kind, and the two together settle which fill DrawButton picks.
    out.Add(button.label)
        .Add(button.interactable)
        .Add(c.input.Pressed() == &object)
        .Add(c.input.KeyboardFocus() == &object);
}

void DescribeToggle(const Component& component, const SceneObject& object, const DrawContext& c,
                    Signature& out) {
    const auto& toggle = static_cast<const Toggle&>(component);
    out.Add(toggle.label).Add(toggle.isOn).Add(c.input.KeyboardFocus() == &object);
}

void DescribeField(const Component& component, const SceneObject& object, const DrawContext& c,
                   Signature& out) {
    const auto& field = static_cast<const InputField&>(component);
    out.Add(field.text).Add(field.placeholder);
    const bool focused = c.input.Focus() == &object;
    out.Add(focused);
    // Caret and suggestions show only in the field with the focus. The focus flag is already in
    // the signature, so stopping here cannot be confused with the longer form.
    if (!focused) return;
    out.Add(c.input.Caret()).Add(c.caretOn);
    const bool suggestions = c.input.SuggestionsShown();
    out.Add(suggestions);
    if (!suggestions) return;
    out.Add(c.input.Highlight()).Add(field.suggestions.size());
    for (const std::string& suggestion : field.suggestions) out.Add(suggestion);
}

// One row of the table. Both functions are called without a null check, so a kind with nothing to
// tell uses DescribeNothing. They cast the component down unchecked, which holds only while the
// row's type matches the class they cast to.
struct WidgetKind {
    char id;  // in the signature, before what the kind shows
    void (*draw)(const Component&, SceneObject&, const Box&, DrawContext&);
    void (*describe)(const Component&, const SceneObject&, const DrawContext&, Signature&);
    bool hovers;  // drawn otherwise under the pointer
};

// Built on the first call and shared from then on. The lookup is by exact type, so a class derived
// from Button, say, would need a row of its own. Each id must differ from the others, or two kinds
// could describe themselves alike.
const std::unordered_map<std::type_index, WidgetKind>& Kinds() {
    static const std::unordered_map<std::type_index, WidgetKind> kinds = {
        {typeid(Panel), {'P', &DrawPanel, &DescribeNothing, false}},
        {typeid(VideoPlayer), {'S', &DrawSet, &DescribeNothing, false}},
        {typeid(NoiseScreen), {'N', &DrawNoise, &DescribeNothing, false}},
        {typeid(VideoScreen), {'V', &DrawVideo, &DescribeVideo, false}},
        {typeid(Text), {'T', &DrawText, &DescribeText, false}},
        {typeid(Button), {'B', &DrawButton, &DescribeButton, true}},
        {typeid(Toggle), {'G', &DrawToggle, &DescribeToggle, true}},
        {typeid(InputField), {'F', &DrawField, &DescribeField, false}},
    };
    return kinds;
}

}  // namespace

// One component of these exact types is enough, whatever else the object carries. Layout relies on
// this to choose between the window and the column.
bool IsScreen(const SceneObject& object) {
    for (const auto& component : object.Components()) {
        const Component& c = *component;  // typeid of a named object: nothing is evaluated twice
        const std::type_index type = typeid(c);
        if (type == typeid(VideoScreen) || type == typeid(NoiseScreen) ||
            type == typeid(VideoPlayer)) {
            return true;
        }
    }
    return false;
}

Box LetterBox(const Box& screen, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const float pictureW = static_cast<float>(width), pictureH = static_cast<float>(height);
    // The tighter side decides. A 1920 x 1080 picture in a 540 x 960 screen has the ratios 0.281
    // and 0.889; the first gives 540 x 303.75, while the second would run far over the sides.
    const float scale = std::min(screen.w / pictureW, screen.h / pictureH);
    float w = pictureW * scale, h = pictureH * scale;
    // A picture rendered for this screen keeps its own size: off by a rounding, it is not scaled.
    if (std::abs(w - pictureW) < 1.5f && std::abs(h - pictureH) < 1.5f) {
        w = static_cast<float>(width);
        h = static_cast<float>(height);
    }
    return {std::round(screen.x + (screen.w - w) / 2), std::round(screen.y + (screen.h - h) / 2), w,
            h};
}

// Works up through the parents and remembers each box by the object's address. A rect changed
// after its first lookup is not noticed by the same Layout, nor is a new object at an old address,
// so a Layout should not outlive the arrangement it was asked about.
Box Layout::Of(const SceneObject& object) {
    if (auto found = _boxes.find(&object); found != _boxes.end()) return found->second;
    Box parent = _stage.column;
    // A screen ignores its parent's box, but its children do not ignore it: they are placed within
    // the box it gets from the window.
    if (IsScreen(object)) {
        parent = _stage.window;
    } else if (object.Parent() != nullptr) {
        parent = Of(*object.Parent());
    }
    const Rect& r = object.rect;
    // Rects are fractions of the parent: x 0.25, y 0.5, width 0.5 and height 0.1 in a parent at
    // 100, 0 of 400 x 800 give a box at 200, 400 of 200 x 80.
    const Box box{parent.x + r.x * parent.w, parent.y + r.y * parent.h, r.width * parent.w,
                  r.height * parent.h};
    _boxes[&object] = box;
    return box;
}

// Width and height are written only when the frame has pixels, so the caller has to set them
// beforehand. Null can also mean that the texture could not be created, in which case they are set
// all the same.
SDL_Texture* VideoPictures::Picture(MpvVideoOutput& output, Painter& painter, int& width,
                                    int& height) {
    const VideoFrame frame = output.Frame();
    Video& video = _videos[&output];
    SDL_Renderer* renderer = painter.Renderer();
    // A texture can be used only with the renderer that created it, so another renderer starts
    // from a blank entry, which also forces an upload below.
    if (video.renderer != renderer) {
        if (video.texture != nullptr) SDL_DestroyTexture(video.texture);
        video = Video{};
        video.renderer = renderer;
    }
    if (frame.pixels == nullptr) {
        // Noting the serial of a frame without pixels keeps Changed from reporting that same frame
        // again.
        video.serial = frame.serial;
        return nullptr;
    }
    // The second condition retries after a failed creation, even when the frame's serial is
    // already noted.
    if (frame.serial != video.serial || video.texture == nullptr) {
        video.serial = frame.serial;
        const std::uint32_t format = SdlFormat(frame.format);
        // The texture is kept while size and format stay the same, so that an ordinary new frame
        // costs one upload and no allocation.
        if (video.texture == nullptr || video.width != frame.width ||
            video.height != frame.height || video.format != format) {
            if (video.texture != nullptr) SDL_DestroyTexture(video.texture);
            video.texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                              frame.width, frame.height);
            // The fourth byte of these formats carries no opacity, so the picture replaces what is
            // under it and no blending is needed.
            if (video.texture != nullptr)
                SDL_SetTextureBlendMode(video.texture, SDL_BLENDMODE_NONE);
            video.width = frame.width;
            video.height = frame.height;
            video.format = format;
        }
        if (video.texture != nullptr) {
            // The stride is the number of bytes from one row to the next, which may be more than
            // four times the width.
            SDL_UpdateTexture(video.texture, nullptr, frame.pixels, static_cast<int>(frame.stride));
        }
    }
    width = video.width;
    height = video.height;
    return video.texture;
}

// An output without an entry counts as changed. The test compares serials only, so a new frame
// that has no pixels counts too, until Picture has noted it.
bool VideoPictures::Changed(const MpvVideoOutput& output) const {
    auto found = _videos.find(&output);
    return found == _videos.end() || found->second.serial != output.Frame().serial;
}

// Compares addresses and never looks into an output, so entries of outputs already destroyed can
// be dropped here. Video does not free its texture itself, hence the explicit destroy before the
// entry goes.
void VideoPictures::Keep(const std::vector<MpvVideoOutput*>& live) {
    std::erase_if(_videos, [&live](auto& entry) {
        if (std::find(live.begin(), live.end(), entry.first) != live.end()) return false;
        if (entry.second.texture != nullptr) SDL_DestroyTexture(entry.second.texture);
        return true;
    });
}

// Serials and places go along with the textures, so afterwards Changed is true for every output
// until it is drawn again. A repeated call finds an empty map and does nothing.
void VideoPictures::Drop() {
    for (auto& [output, video] : _videos) {
        if (video.texture != nullptr) SDL_DestroyTexture(video.texture);
    }
    _videos.clear();
}

// All components of an object share its one box and are painted in their order, later ones on top.
// A component whose type is not in the table is passed over.
void DrawObject(SceneObject& object, DrawContext& context) {
    const Box box = context.layout.Of(object);
    for (const auto& component : object.Components()) {
        Component& c = *component;
        auto found = Kinds().find(typeid(c));
        if (found != Kinds().end()) found->second.draw(c, object, box, context);
    }
}

void DrawSuggestions(DrawContext& c) {
    SceneObject* object = c.input.Focus();
    const auto* field = object != nullptr ? object->GetComponent<InputField>() : nullptr;
    if (field == nullptr || !c.input.SuggestionsShown()) return;
    const Theme& t = c.paint.Colours();
    const Box box = c.layout.Of(*object);
    // Three quarters of the field's height, but at least twice the smallest text, so that rows
    // under a low field remain legible.
    const float rowH = std::max(box.h * 0.75f, static_cast<float>(c.paint.SmallestText()) * 2);
    const std::size_t rows = std::min(field->suggestions.size(), ShownSuggestions);
    // The 8 is a margin of 4 above and 4 below the rows. With rows of 30, three of them make a
    // list 98 high, and they start at 4, 34 and 64 within it.
    const Box list{box.x, box.y + box.h + 4, box.w, rowH * static_cast<float>(rows) + 8};
    c.paint.FillRounded(list.Inset(-1), 11, t.suggestionsEdge);
    c.paint.FillRounded(list, 10, t.suggestions);
    const int size = std::max(c.paint.SmallestText(), std::min(static_cast<int>(rowH * 0.45f), 28));
    for (std::size_t i = 0; i < rows; ++i) {
        const Box row{list.x + 4, list.y + 4 + rowH * static_cast<float>(i), list.w - 8, rowH};
        const bool highlighted = c.input.Highlight() == static_cast<int>(i);
        // The highlighted row and the row under the pointer may be two different ones, and both
        // are then marked; where they coincide, the highlight's colour wins.
        if (highlighted || Hovered(c, row)) {
            c.paint.FillRounded(row, rowH * 0.2f, highlighted ? t.accent : t.suggestionHover);
        }
        c.paint.Text(field->suggestions[i], {row.x + rowH * 0.3f, row.y, row.w - rowH * 0.6f, rowH},
                     size, false, highlighted ? t.label : t.suggestionText, Align::Left);
        // The hit names the field as its object and the row as its item, so a press can be traced
        // to one suggestion. Coming last, it lies after the hits of whatever the list covers.
        c.hits.push_back({object, row, static_cast<int>(i)});
    }
}

void DescribeObject(const SceneObject& object, const DrawContext& context, Signature& out) {
    const Box box = context.layout.Of(object);
    out.Add(object.Name());
    for (const auto& component : object.Components()) {
        const Component& c = *component;
        auto found = Kinds().find(typeid(c));
        if (found == Kinds().end()) continue;
        // The id goes first, so that components of different kinds holding equal values still read
        // differently.
        out.Add(found->second.id);
        found->second.describe(c, object, context, out);
        // The pointer is described only for kinds that change under it, so moving it across the
        // others does not make the frame look changed.
        if (found->second.hovers) {
            out.Add(box.Contains(context.input.MouseX(), context.input.MouseY()));
        }
    }
    // Closes the object, so that its last items do not run on into those of the next one.
    out.Add(';');
}

}  // namespace Engine::Desktop::detail
