#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "app/channel_control.h"
#include "engine/mpris/mpris_server.h"

namespace App {

// What the session bus is shown of the channel: Stopped in the menus, Playing while a clip or
// the noise between clips runs, Paused with the pause panel up or under an advert; the clip on
// screen (or held behind the menus) as the item
// (its channel as the artist, its page link as Share gives it, its picture, its Duration as the
// length), `played` seconds into it (a clip that repeats starts over at its length); the volume
// only where the platform has `sound`.
Engine::Mpris::State MprisStateOf(const ChannelControl::State& state, bool sound,
                                  std::optional<double> played = std::nullopt);

struct ChannelMprisOptions {
    bool sound = false;           // the platform plays sound: Volume can be read and set
    std::function<void()> raise;  // brings the window to the front; empty headless
    std::string busAddress;       // empty: the environment's session bus
    // The line to tell the user when the bus goes away later on.
    std::function<void(const std::string& problem)> onLost;
};

// The channel as a media player on the desktop's session bus, for as long as it lives: what the
// bus asks for reaches the channel control on the frame loop, as the window's keys do (PlayPause
// as Space, Next as the next-clip key, Previous as the clip-before key, Stop as Esc), and every
// change of the control's state is told to the bus. Build and destroy it on the main thread,
// after the control is attached and before the engine goes.
class ChannelMpris final : private Engine::Mpris::ICommands {
public:
    // Throws std::runtime_error with one line for the user when there is no session bus (or no
    // free name on it); nothing is left behind then.
    ChannelMpris(ChannelControl& control, ChannelMprisOptions options);
    ~ChannelMpris() override;
    ChannelMpris(const ChannelMpris&) = delete;
    ChannelMpris& operator=(const ChannelMpris&) = delete;

    // As the constructor, but without a bus it writes the line to `problems` (prefixed by
    // `program` and ": ") and returns null: the channel goes on without. A bus lost later on is
    // told there too, unless `options` says otherwise.
    static std::unique_ptr<ChannelMpris> Start(ChannelControl& control, ChannelMprisOptions options,
                                               std::ostream& problems, const std::string& program);

    const std::string& BusName() const noexcept { return _server->BusName(); }

private:
    void Play() override;
    void Pause() override;
    void PlayPause() override;
    void Next() override;
    void Previous() override;
    void Stop() override;
    void Quit() override;
    void Raise() override;
    void SetVolume(double volume) override;

    void Tell(const ChannelControl::State& state);
    double Now() const;

    // How long the clip on screen has been seen playing, on the frame loop's clock.
    struct Played {
        std::optional<std::int64_t> clip;
        double seconds = 0;
        std::optional<double> since;  // while it plays
    };

    ChannelControl& _control;
    ChannelMprisOptions _options;
    Played _played;
    std::optional<ChannelControl::State> _told;
    Engine::Event<ChannelControl::State>::Token _listening = 0;
    std::unique_ptr<Engine::Mpris::Server> _server;
};

}  // namespace App
