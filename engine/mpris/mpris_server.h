#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The program as a media player on the desktop's session bus, the way sound menus, media-key
// handlers, phone remotes and `playerctl` find and steer one (MPRIS 2). The owner pushes what it
// shows; what the bus asks for comes back to the owner as commands, on the owner's own loop. It
// knows nothing of the app and works the same in a window and headless.
namespace Engine::Mpris {

enum class PlaybackStatus { Playing, Paused, Stopped };

// The item on screen. Each field that is absent is left out of the bus's metadata, and so is a
// text that is not valid UTF-8 (a text is cut at a NUL byte); no id at all means no item (empty
// metadata).
struct Track {
    std::optional<std::string> id{};      // any text: it is encoded into a valid object path
    std::optional<std::string> title{};   // xesam:title
    std::optional<std::string> artist{};  // xesam:artist, as a list of one
    std::optional<std::string> url{};     // xesam:url, the item's page
    std::optional<std::string> artUrl{};  // mpris:artUrl, its picture
    // mpris:length in whole microseconds; left out unless finite and above 0 once rounded.
    std::optional<double> lengthSeconds{};
};

// What the player shows. Pushed whole with Server::Update; the server tells the bus what changed.
struct State {
    PlaybackStatus status = PlaybackStatus::Stopped;
    Track track;
    // Absent where the platform has no sound: Volume then reads 0 and setting it is refused.
    std::optional<double> volume;
    bool muted = false;  // Volume reads 0 while muted; setting it is still passed on
    // Into the item, as of this update; while Playing the bus sees it advance with the clock.
    std::optional<double> positionSeconds;
    // Whether the commands of the same names would do something now. A command that would not is
    // dropped here, as MPRIS asks; PlayPause goes through when either Play or Pause would.
    bool canPlay = true;
    bool canPause = true;
    bool canGoNext = true;
    bool canGoPrevious = false;
};

// What the bus asks of the owner. Called only on the owner's thread, as work handed to
// Options::post, and never once the server is gone.
class ICommands {
public:
    virtual ~ICommands() = default;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void PlayPause() = 0;
    virtual void Next() = 0;
    virtual void Previous() = 0;
    virtual void Stop() = 0;
    virtual void Quit() = 0;
    virtual void Raise() = 0;                   // only with Options::canRaise
    virtual void SetVolume(double volume) = 0;  // finite and 0 or more; may be above 1
};

struct Options {
    // Who the player is, all required and the program's own; valid UTF-8.
    // The bus name is org.mpris.MediaPlayer2.<playerName>: one element of a D-Bus name (letters,
    // digits, '_' and '-', not beginning with a digit), which is also how `playerctl --player`
    // names it.
    std::string playerName;
    std::string identity;      // Identity: the name that people are shown
    std::string desktopEntry;  // DesktopEntry: the program's .desktop file, without ".desktop"
    // The object path under which each item gets a path of its own (mpris:trackid), e.g.
    // "/com/example/player/track"; outside /org/mpris, which MPRIS keeps for itself.
    std::string trackPaths;

    // Runs work later on the owner's thread (its frame loop's executor); called from the
    // server's own thread until the destructor returns. Required; must not run the work inline.
    std::function<void(std::function<void()>)> post;
    bool canRaise = false;  // true in a window, which Raise brings to the front
    bool canQuit = true;
    // A D-Bus address to use instead of the environment's session bus (DBUS_SESSION_BUS_ADDRESS,
    // else the user's runtime folder); tests give their own bus here.
    std::string busAddress;
    // Told once, through `post`, if the bus connection is lost later on: one line for the user.
    // The server then stays quiet until it is destroyed.
    std::function<void(const std::string& problem)> onLost;
};

// Registers as org.mpris.MediaPlayer2.<playerName> (or, when that is taken,
// org.mpris.MediaPlayer2.<playerName>.instance<PID>) and answers the bus on a thread of its own.
// Construct, Update and destroy it on the owner's thread, the one where `post` runs work.
class Server {
public:
    // Connects and takes the name before it returns. Throws std::runtime_error with a one-line
    // message for the user when there is no session bus or no free name; nothing is left running
    // then, and the program can go on without it. Throws std::invalid_argument, before it
    // connects, when `post` is missing or a name of the player (see Options) is not fit for the
    // bus.
    Server(Options options, ICommands& commands, State initial = {});
    // Releases the name and ends the thread before it returns; commands posted but not yet run
    // are dropped when they run.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Replaces what the bus sees; a PropertiesChanged follows for exactly the properties whose
    // values differ from those the bus saw last. Cheap and non-blocking: call it on every change.
    void Update(const State& state);

    // The well-known name that was taken.
    const std::string& BusName() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// The mpris:trackid of an item id: a valid D-Bus object path under `trackPaths` (a valid path
// other than "/"), different for different ids, whatever characters they hold.
std::string TrackPath(std::string_view trackPaths, std::string_view id);

}  // namespace Engine::Mpris
