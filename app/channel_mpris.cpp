#include "app/channel_mpris.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "app/tools.h"
#include "engine/engine.h"

namespace App {

namespace {

// An advert holds the clip under it: paused, as far as the bus can see.
Engine::Mpris::PlaybackStatus StatusOf(ChannelControl::Mode mode) {
    switch (mode) {
        case ChannelControl::Mode::Playing:
        case ChannelControl::Mode::Noise: return Engine::Mpris::PlaybackStatus::Playing;
        case ChannelControl::Mode::Paused:
        case ChannelControl::Mode::Advert: return Engine::Mpris::PlaybackStatus::Paused;
        case ChannelControl::Mode::Menus:
        default: return Engine::Mpris::PlaybackStatus::Stopped;
    }
}

// The clip's Duration as the item's length; a text that is no number gives none (the playback
// task fails on it in its own way, which is none of the bus's business).
std::optional<double> LengthOf(const std::optional<std::string>& duration) {
    if (!duration) return std::nullopt;
    try {
        return tools::GetFloat(*duration);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Engine::Mpris::State MprisStateOf(const ChannelControl::State& state, bool sound,
                                  std::optional<double> played) {
    using Mode = ChannelControl::Mode;
    Engine::Mpris::State out;
    out.status = StatusOf(state.mode);
    if (const auto& clip = state.clip) {
        out.track.id = std::to_string(clip->id);
        if (!clip->title.empty()) out.track.title = clip->title;
        out.track.artist = clip->channelTitle;
        out.track.url = clip->pageLink;
        out.track.artUrl = clip->picture;
        out.track.lengthSeconds = LengthOf(clip->duration);
        // A short clip repeats to fill its play time, and its position with it.
        const auto& length = out.track.lengthSeconds;
        if (played && length && *length > 0) played = std::fmod(*played, *length);
        out.positionSeconds = played;
    }
    if (sound) out.volume = state.volume / 100.0;
    out.muted = state.muted;
    // As MPRIS means them: whether there is something to play, pause or skip, not what the
    // state is now (clients such as playerctl pass a player by whose CanPlay is false). In the
    // menus there is always something to play: what Stop held, else a feed to start. Under an
    // advert nothing goes until it is closed.
    const bool inChannel =
        state.mode == Mode::Playing || state.mode == Mode::Noise || state.mode == Mode::Paused;
    out.canPlay = state.mode != Mode::Advert;
    out.canPause = inChannel;
    out.canGoNext = inChannel || (state.mode == Mode::Menus && state.held);
    out.canGoPrevious = state.canGoPrevious;
    return out;
}

ChannelMpris::ChannelMpris(ChannelControl& control, ChannelMprisOptions options)
    : _control(control), _options(std::move(options)) {
    Engine::Mpris::Options bus;
    // What the desktop knows the player by: `playerctl --player=plok_channel`, and the desktop
    // entry installed with the program (app/desktop/plok-channel.desktop).
    bus.playerName = "plok_channel";
    bus.identity = "plok channel";
    bus.desktopEntry = "plok-channel";
    bus.trackPaths = "/org/plok/channel/track";
    Async::ManualExecutor* loop = &control.GetEngine().MainExecutor();
    bus.post = [loop](std::function<void()> work) { loop->Post(std::move(work)); };
    bus.canRaise = static_cast<bool>(_options.raise);
    bus.busAddress = _options.busAddress;
    bus.onLost = _options.onLost;
    _server = std::make_unique<Engine::Mpris::Server>(
        std::move(bus), static_cast<Engine::Mpris::ICommands&>(*this),
        MprisStateOf(control.Snapshot(), _options.sound));
    Tell(control.Snapshot());
    _listening =
        control.onChange.AddListener([this](const ChannelControl::State& state) { Tell(state); });
}

double ChannelMpris::Now() const {
    return std::chrono::duration<double>(_control.GetEngine().Time().RealSinceStart()).count();
}

// The position goes with every change: the bus runs it on by itself only while Playing, from
// the last one it was given.
void ChannelMpris::Tell(const ChannelControl::State& state) {
    // The play time left changes with every pass of the countdown, which the bus does not show.
    ChannelControl::State shown = state;
    shown.playTimeLeft.reset();
    if (_told == shown) return;
    _told = std::move(shown);
    const double now = Now();
    std::optional<std::int64_t> clip;
    if (state.clip) clip = state.clip->id;
    if (clip != _played.clip) _played = {clip, 0, std::nullopt};
    if (_played.since) _played.seconds += now - *_played.since;
    _played.since.reset();
    if (clip && state.mode == ChannelControl::Mode::Playing) _played.since = now;
    _server->Update(MprisStateOf(state, _options.sound, _played.seconds));
}

ChannelMpris::~ChannelMpris() {
    _control.onChange.RemoveListener(_listening);
}

std::unique_ptr<ChannelMpris> ChannelMpris::Start(ChannelControl& control,
                                                  ChannelMprisOptions options,
                                                  std::ostream& problems,
                                                  const std::string& program) {
    if (!options.onLost) {
        options.onLost = [&problems, program](const std::string& problem) {
            problems << program << ": " << problem << std::endl;
        };
    }
    try {
        return std::make_unique<ChannelMpris>(control, std::move(options));
    } catch (const std::runtime_error& e) {
        problems << program << ": " << e.what() << std::endl;
        return nullptr;
    }
}

void ChannelMpris::Play() {
    _control.Play();
}

void ChannelMpris::Pause() {
    _control.Pause();
}

void ChannelMpris::PlayPause() {
    _control.PlayPause();
}

void ChannelMpris::Next() {
    _control.Next();
}

void ChannelMpris::Previous() {
    _control.Previous();
}

void ChannelMpris::Stop() {
    _control.Stop();
}

void ChannelMpris::Quit() {
    _control.Quit();
}

void ChannelMpris::Raise() {
    if (_options.raise) _options.raise();
}

// A remote has no mute of its own to undo: asking for a level above silence is asking to hear.
void ChannelMpris::SetVolume(double volume) {
    if (!_options.sound) return;
    const int percent = static_cast<int>(std::lround(std::min(volume, 1.0) * 100));
    _control.SetVolume(percent);
    if (percent > 0 && _control.Snapshot().muted) _control.SetMuted(false);
}

}  // namespace App
