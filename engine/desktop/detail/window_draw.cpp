/*
 * Draws the window's frames and redraws as little as it can. Draw has Gather read the scene into a
 * Frame, asks Changed whether anything but the moving pictures differs, and from that picks the
 * area to redraw: the whole window, the box PicturesChanged returns, or nothing. Paint draws that
 * area from back to front and Present sends it to the display. The order matters: Gather sets the
 * opacity and the context that the later steps read, and Paint keeps the progress and close boxes
 * that the next frame is compared with.
 */
#include "engine/desktop/detail/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/button.h"
#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/overlays.h"
#include "engine/desktop/detail/painter.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"
#include "engine/world.h"

namespace Engine::Desktop::detail {

namespace {

constexpr auto OverlayShownFor = std::chrono::seconds(3);
// The time the overlay takes to go from full to nothing once OverlayShownFor has passed.
constexpr auto OverlayFadesIn = std::chrono::milliseconds(500);

// Takes null as not shown, so the result of a failed lookup can be passed straight in.
bool Shown(const SceneObject* object) {
    return object != nullptr && object->ActiveInHierarchy();
}

bool IsControl(const SceneObject& object) {
    return object.GetComponent<Button>() != nullptr || object.GetComponent<Toggle>() != nullptr ||
           object.GetComponent<InputField>() != nullptr;
}

// The walk starts at the object itself, so a panel counts as inside a panel and is drawn in the
// same pass as its children.
bool InPanel(const SceneObject* object) {
    for (; object != nullptr; object = object->Parent()) {
        if (object->GetComponent<Panel>() != nullptr) return true;
    }
    return false;
}

MpvVideoOutput* OutputOf(const SceneObject& object) {
    auto* screen = object.GetComponent<VideoScreen>();
    if (screen == nullptr || screen->source == nullptr) return nullptr;
    // A video source with another kind of output gives null here, so callers treat such a screen
    // as having no picture.
    return dynamic_cast<MpvVideoOutput*>(&screen->source->Output());
}

// A screen's pixels as the painter fills them, and those that a clip to `area` lets through.
struct Pixels {
    long x0, y0, x1, y1;
    bool Within(const Pixels& o) const {
        return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1;
    }
};
// Rounds the far edge itself and not the width, so two boxes that share an edge meet without a gap
// or an overlap. A box with x 10.4 and w 20.2 runs from 10 to 31.
Pixels Rounded(const Box& b) {
    return {std::lround(b.x), std::lround(b.y), std::lround(b.x + b.w), std::lround(b.y + b.h)};
}
// Rounds outwards, so that a pixel the area touches only in part still counts. An area starting at
// 10.6 starts at pixel 10, where Rounded would say 11; a screen starting at 11 then does not cover
// it, and the background is still drawn.
Pixels ClippedTo(const Box& area) {
    return {static_cast<long>(std::floor(area.x)), static_cast<long>(std::floor(area.y)),
            static_cast<long>(std::ceil(area.x + area.w)),
            static_cast<long>(std::ceil(area.y + area.h))};
}

// Video and noise screens cover their whole box. The screens, in drawing order, less those that
// one drawn later covers (the set under the video, drawn with each new picture otherwise); and
// whether one covers the whole `area`, so that the background under it need not be drawn.
std::pair<std::vector<SceneObject*>, bool> UncoveredScreens(
    const std::vector<SceneObject*>& screens, Layout& layout, const Box& area) {
    auto opaque = [](const SceneObject& object) {
        return object.GetComponent<VideoScreen>() != nullptr ||
               object.GetComponent<NoiseScreen>() != nullptr;
    };
    std::vector<SceneObject*> shown;
    bool areaCovered = false;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const Pixels box = Rounded(layout.Of(*screens[i]));
        bool covered = false;
        for (std::size_t j = i + 1; j < screens.size() && !covered; ++j) {
            // One later screen must cover the box alone; two that cover it only together do not
            // count, and the screen is then drawn although nothing of it shows. The last screen
            // has none after it, so it is never left out.
            covered = opaque(*screens[j]) && box.Within(Rounded(layout.Of(*screens[j])));
        }
        if (!covered) shown.push_back(screens[i]);
        // A covered screen may set this too: whatever covers it is at least as large and opaque,
        // so the area is filled all the same.
        areaCovered = areaCovered || (opaque(*screens[i]) && ClippedTo(area).Within(box));
    }
    return {shown, areaCovered};
}

}  // namespace

// What a frame shows, read once for its drawing and for telling whether it changed: the scene's
// shown objects in the order they are drawn in, and what the window draws over them.
struct Window::Frame {
    Stage stage;
    // The screens, then the rest, then the panels above it.
    std::vector<SceneObject*> screens, rest, panels;
    bool menus = false;     // controls besides those of the overlay
    bool noiseDue = false;  // a noise screen shows, and its next picture is due
    bool advert = false;
    int secondsLeft = 0;  // of the advert's countdown
    InputRouter::Situation situation;
    std::vector<std::string> hints, statusLines, notices;
    Box progress;  // the bar of play time left, drawn with the overlay, to the pixel
};

float Window::OverlayOpacity(bool fades, Clock::time_point now) {
    if (!fades) {
        _fading = false;
        return 1;
    }
    if (!_fading) {
        _fading = true;
        _fadeSince = now;
    }
    const auto quiet = now - std::max(_fadeSince, _input.LastInput());
    if (quiet < OverlayShownFor) return 1;
    const double gone = std::chrono::duration<double>(quiet - OverlayShownFor) /
                        std::chrono::duration<double>(OverlayFadesIn);
    return static_cast<float>(std::clamp(1.0 - gone, 0.0, 1.0));
}

Window::Frame Window::Gather(const World& world, const Stage& stage, DrawContext& context,
                             Clock::time_point now) {
    Frame frame;
    frame.stage = stage;
    bool noise = false;
    for (SceneObject* object : world.Objects()) {
        if (!object->ActiveInHierarchy()) continue;
        if (IsScreen(*object)) {
            frame.screens.push_back(object);
        } else if (InPanel(object)) {
            frame.panels.push_back(object);
        } else {
            frame.rest.push_back(object);
        }
        // A control outside the overlay keeps the overlay from fading and has Paint dim the
        // pictures behind it.
        if (IsControl(*object) && !_input.IsOverlayControl(*object)) frame.menus = true;
        if (MpvVideoOutput* output = OutputOf(*object)) {
            context.videoShown = context.videoShown || output->Frame().pixels != nullptr;
        }
        noise = noise || object->GetComponent<NoiseScreen>() != nullptr;
    }
    frame.advert = _adverts.Showing();
    // Must come after the loop, which finds out whether a video has a picture and whether menus
    // show.
    _opacity =
        OverlayOpacity(context.videoShown && !frame.menus && !_keysShown && !frame.advert, now);
    context.overlayOpacity = _opacity;
    if (_input.Focus() != nullptr) {
        // Steady while keys come, blinking after.
        const auto still = std::chrono::duration_cast<std::chrono::milliseconds>(
            now - std::max(_input.LastInput(), now - std::chrono::hours(1)));
        // Half a second on, half a second off: 700 ms after the last input the division gives 1
        // and the caret is off, at 1200 ms it gives 2 and it is on. The wait is capped at an hour,
        // however old the last input is.
        context.caretOn = still.count() / 500 % 2 == 0;
    }
    for (const std::string& name : _options.statusLines) {
        const SceneObject* object = world.Find(name);
        const Text* text = object != nullptr ? object->GetComponent<Text>() : nullptr;
        if (Shown(object) && text != nullptr && !text->text.empty()) {
            frame.statusLines.push_back(text->text);
        }
    }
    frame.notices = _notices.Current();
    frame.situation = CurrentSituation();
    frame.hints = _input.HintEntries(frame.situation);
    frame.secondsLeft = frame.advert ? _adverts.SecondsLeft() : 0;
    // Once the overlay has all but faded the box stays empty. Changed records that emptiness, so
    // the bar's going redraws the whole window and wipes it.
    if (_playTimeLeft && _opacity > 0.05f && context.videoShown) {
        frame.progress = Overlays::ProgressBox(stage, *_playTimeLeft);
    }
    // The noise is advanced only while a noise screen shows, as the right side is not evaluated
    // otherwise.
    frame.noiseDue = noise && _noise.Advance(now);
    return frame;
}

bool Window::Changed(const Frame& frame, const DrawContext& context) {
    Signature& s = _signature;
    s.Begin();
    // The opacity counts in steps of a twentieth, so a fade redraws the window some twenty times
    // at most, not at every tiny change: 0.50 and 0.52 both give 10.
    s.Add(_width).Add(_height).Add(_fullscreen).Add(_keysShown).Add(std::lround(_opacity * 20));
    // The length goes in before the entries, here and for the lists below, so that a line moving
    // from one list to the next does not look like the same frame.
    s.Add(frame.hints.size());
    for (const std::string& hint : frame.hints) s.Add(hint);
    // Only whether there is a bar counts here. Its width shrinks as the clip plays and is left to
    // PicturesChanged, which redraws a strip instead of the window.
    s.Add(frame.progress.Empty());
    // The pointer over a row of the suggestions.
    s.Add(_input.SuggestionsShown());
    if (_input.SuggestionsShown()) s.Add(std::lround(_input.MouseY()));
    s.Add(frame.statusLines.size());
    for (const std::string& line : frame.statusLines) s.Add(line);
    s.Add(frame.notices.size());
    for (const std::string& notice : frame.notices) s.Add(notice);
    s.Add(frame.advert);
    if (frame.advert) {
        // Uses the close box as it was last painted, so the window is redrawn when the pointer
        // enters or leaves it, not at every move.
        s.Add(frame.secondsLeft).Add(_advertClose.Contains(_input.MouseX(), _input.MouseY()));
    }
    for (const auto* list : {&frame.screens, &frame.rest, &frame.panels}) {
        for (const SceneObject* object : *list) DescribeObject(*object, context, s);
    }
    return s.End();
}

Box Window::PicturesChanged(const Frame& frame, Layout& layout) {
    // Over an advert or the keys, a picture's change would show through nowhere.
    if (frame.advert || _keysShown) return {};
    Box dirty;
    for (SceneObject* object : frame.screens) {
        const Box box = layout.Of(*object);
        if (frame.noiseDue && object->GetComponent<NoiseScreen>() != nullptr) {
            dirty = dirty.United(box);
        }
        MpvVideoOutput* output = OutputOf(*object);
        if (output == nullptr || !_pictures.Changed(*output)) continue;
        const VideoFrame picture = output->Frame();
        // Joins the place the picture had with the one it takes now; without the old place, a
        // picture of a new shape would leave the edges of the former one on the screen.
        dirty = dirty.United(_pictures.PlaceOf(*output))
                    .United(LetterBox(box, picture.width, picture.height));
    }
    if (frame.progress.w != _progressDrawn.w) {
        // The strip spans the whole window width, so a shrinking bar is wiped where it no longer
        // reaches.
        dirty = dirty.United({0, frame.progress.y, frame.stage.window.w, frame.progress.h});
    }
    return dirty;
}

void Window::Draw(const World& world) {
    EnsureSurface();
    if (_renderer == nullptr) return;
    const auto now = Clock::now();
    const Stage stage = Stage::For(_width, _height);
    Layout layout(stage);
    Painter paint(_renderer, *_texts, _theme);
    paint.SetSmallestText(_smallestText);
    DrawContext context{.paint = paint,
                        .layout = layout,
                        .input = _input,
                        .pictures = _pictures,
                        .noise = _noise,
                        .defaultButtons = _defaultButtons,
                        .caption = _options.videoCaption,
                        .hidden = _statusLines,
                        .setMark = _options.words.setMark};
    const Frame frame = Gather(world, stage, context, now);
    // Everything a drawing shows but the moving pictures: when it is as it was, only those are
    // drawn again, and only where they are. (Told first: it keeps this frame's signature.)
    const bool changed = Changed(frame, context);
    const Box area = changed || _needFull ? stage.window : PicturesChanged(frame, layout);
    if (!area.Empty()) {
        Paint(frame, area, context);
        Present(area);
    }
    // Comes after the painting, so the capture holds this frame. When nothing was redrawn, it
    // reads what earlier frames left in the surface.
    if (_captureNext) Capture();
}

void Window::Paint(const Frame& frame, const Box& area, DrawContext& context) {
    Painter& paint = context.paint;
    const Stage& stage = frame.stage;
    // Everything below is drawn as if for the whole window, and the clip confines it to the area.
    paint.Clip(area);
    const auto [shownScreens, areaCovered] = UncoveredScreens(frame.screens, context.layout, area);
    // The area must be filled afresh before the scrim goes on, or the dimming would add up with
    // each partial redraw.
    if (!areaCovered) paint.Fill(stage.window, _theme.background);
    for (SceneObject* object : shownScreens) DrawObject(*object, context);
    // The menus over a picture: dimmed behind them, so that they can be read.
    if (frame.menus && !frame.screens.empty()) paint.Fill(stage.window, _theme.scrim);
    for (SceneObject* object : frame.rest) DrawObject(*object, context);
    for (SceneObject* object : frame.panels) DrawObject(*object, context);
    DrawSuggestions(context);
    // Only the header and the progress bar fade; the status lines, notices and advert below are
    // drawn at full strength.
    paint.SetOpacity(_opacity);
    const float header = Overlays::Header(paint, stage, _options.windowTitle, frame.hints);
    if (!frame.progress.Empty()) Overlays::Progress(paint, stage, *_playTimeLeft);
    paint.SetOpacity(1);
    _progressDrawn = frame.progress;
    const float below = Overlays::StatusLines(paint, stage, header, frame.statusLines);
    Overlays::Notices(paint, stage, below, frame.notices);
    // Emptied first, so that no close box outlives its advert.
    _advertClose = {};
    if (frame.advert) {
        _advertClose =
            Overlays::Advert(paint, stage, _options.words.advertTitle, _options.words.advertLine,
                             frame.secondsLeft, _input.MouseX(), _input.MouseY());
        context.hits.push_back({nullptr, _advertClose});
    }
    // Over the advert too: the keys that work there.
    if (_keysShown) {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& line : _input.KeyList(frame.situation)) {
            keys.emplace_back(line.keys, line.what);
        }
        Overlays::Keys(paint, stage, keys);
    }
    paint.Clip({});
    // Comes after the advert has added its box, as the list is moved away here. Frames that paint
    // nothing leave the former hits in place.
    _input.SetHits(std::move(context.hits));
    _texts->EndFrame();
    _pictures.Keep(_media.Videos());
}

void Window::Present(const Box& area) {
    // The size comes from the rounded edges, not from the width alone: x 10.6 and w 20 touch
    // pixels 10 to 30, which makes 21 columns, not 20.
    const SDL_Rect rect{static_cast<int>(std::floor(area.x)), static_cast<int>(std::floor(area.y)),
                        static_cast<int>(std::ceil(area.x + area.w) - std::floor(area.x)),
                        static_cast<int>(std::ceil(area.y + area.h) - std::floor(area.y))};
    SDL_UpdateWindowSurfaceRects(_window, &rect, 1);
    ++_drawn;
    _needFull = false;
}

void Window::Capture() {
    // Cleared before anything can fail, so a failing capture posts its notice once and is not
    // tried again every frame.
    _captureNext = false;
    Image image;
    image.width = _width;
    image.height = _height;
    image.rgb.resize(static_cast<std::size_t>(_width) * _height * 3);
    if (SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_RGB24, image.rgb.data(),
                             _width * 3) != 0) {
        _notices.Post(std::string("screenshot failed: ") + SDL_GetError());
        return;
    }
    if (!_capturePath.empty()) {
        try {
            WritePng(_capturePath, image);
        } catch (const std::exception& e) {
            _notices.Post(e.what());
        }
    }
    // Kept even when writing the file failed; after a failed read, the earlier capture stays.
    _capture = std::move(image);
}

}  // namespace Engine::Desktop::detail
