#include "engine/mpris/mpris_server.h"

#include <poll.h>
#include <simdjson.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/thread_safety.h"

namespace Engine::Mpris {

namespace {

constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr std::string_view NamePrefix = "org.mpris.MediaPlayer2.";
constexpr const char* Off = "no MPRIS control: ";

// Startup waits for the bus's answers on the owner's thread; a bus that hangs must not hold the
// program for sd-bus's default of 25 s, and a working one answers in milliseconds even under load.
constexpr std::uint64_t CallTimeoutMicroseconds = 10'000'000;

using Clock = std::chrono::steady_clock;

// The values of the properties as they go out on the bus: what the diff compares, so that an
// update which changes nothing visible (a NaN for a NaN, a text that is left out either way) is
// not announced.
struct Metadata {
    std::optional<std::string> trackId;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> url;
    std::optional<std::string> artUrl;
    std::optional<std::int64_t> length;
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Shown {
    PlaybackStatus status = PlaybackStatus::Stopped;
    Metadata metadata;
    bool hasSound = false;
    double volume = 0;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    double positionSeconds = 0;
    Clock::time_point positionAt;
};

// D-Bus strings are UTF-8 without NUL; sd-bus refuses anything else, and one bad title must not
// make the whole metadata unreadable.
std::optional<std::string> BusText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string cut = text->substr(0, text->find('\0'));
    if (!simdjson::validate_utf8(cut.data(), cut.size())) return std::nullopt;
    return cut;
}

// Converting a double outside int64's range is undefined behaviour, so the range is checked
// first; 9.2e18 is just below 2^63.
std::optional<std::int64_t> Microseconds(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double micro = std::round(seconds * 1e6);
    if (micro >= 9.2e18 || micro <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(micro);
}

Shown ShownOf(const State& state, Clock::time_point at, std::string_view trackPaths) {
    Shown shown;
    shown.status = state.status;
    const Track& track = state.track;
    if (track.id) {
        Metadata& m = shown.metadata;
        m.trackId = TrackPath(trackPaths, *track.id);
        m.title = BusText(track.title);
        m.artist = BusText(track.artist);
        m.url = BusText(track.url);
        m.artUrl = BusText(track.artUrl);
        if (track.lengthSeconds) {
            auto micro = Microseconds(*track.lengthSeconds);
            if (micro && *micro > 0) m.length = micro;
        }
    }
    shown.hasSound = state.volume.has_value();
    if (state.volume && !state.muted && std::isfinite(*state.volume)) {
        shown.volume = std::max(0.0, *state.volume);
    }
    shown.canPlay = state.canPlay;
    shown.canPause = state.canPause;
    shown.canGoNext = state.canGoNext;
    shown.canGoPrevious = state.canGoPrevious;
    if (state.positionSeconds && std::isfinite(*state.positionSeconds)) {
        shown.positionSeconds = std::max(0.0, *state.positionSeconds);
    }
    shown.positionAt = at;
    return shown;
}

// The player's properties that announce their changes. Position is not among them: MPRIS has
// clients extrapolate it from PlaybackStatus and Rate.
struct Announced {
    const char* name;
    bool (*differs)(const Shown&, const Shown&);
};
constexpr Announced AnnouncedProperties[] = {
    {"PlaybackStatus", [](const Shown& a, const Shown& b) { return a.status != b.status; }},
    {"Metadata", [](const Shown& a, const Shown& b) { return a.metadata != b.metadata; }},
    {"Volume", [](const Shown& a, const Shown& b) { return a.volume != b.volume; }},
    {"CanPlay", [](const Shown& a, const Shown& b) { return a.canPlay != b.canPlay; }},
    {"CanPause", [](const Shown& a, const Shown& b) { return a.canPause != b.canPause; }},
    {"CanGoNext", [](const Shown& a, const Shown& b) { return a.canGoNext != b.canGoNext; }},
    {"CanGoPrevious",
     [](const Shown& a, const Shown& b) { return a.canGoPrevious != b.canGoPrevious; }},
};

const char* StatusText(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::Playing: return "Playing";
        case PlaybackStatus::Paused: return "Paused";
        case PlaybackStatus::Stopped: break;
    }
    return "Stopped";
}

std::string ErrorText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// A negative sd-bus result, carried out of a callback body to its C caller.
struct BusFailure {
    int code;
};

int Ok(int result) {
    if (result < 0) throw BusFailure{result};
    return result;
}

// sd-bus calls back from C: nothing may be thrown through it.
template <class Body>
int Guarded(sd_bus_error* error, Body&& body) noexcept {
    try {
        return body();
    } catch (const BusFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (const std::exception& e) {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    } catch (...) {
        return -EIO;
    }
}

}  // namespace

struct Server::Impl {
    Options options;
    ICommands* commands = nullptr;
    // Read and cleared on the owner's thread only: posted work checks it before it calls the
    // owner, so that work still queued when the server is gone does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    sd_bus* bus = nullptr;
    int wakeFd = -1;
    std::string name;
    std::thread thread;

    Async::Mutex mutex;
    State pending PLOK_GUARDED_BY(mutex);
    Clock::time_point pendingAt PLOK_GUARDED_BY(mutex);
    bool updated PLOK_GUARDED_BY(mutex) = false;
    bool stopping PLOK_GUARDED_BY(mutex) = false;

    // The bus thread's role (the constructor's before it starts): its body and each callback of
    // sd-bus claim it with Assume where they enter.
    Async::ThreadRole busThread;
    // What the bus has been told.
    Shown shown PLOK_GUARDED_BY(busThread);

    ~Impl() {
        if (thread.joinable()) {
            {
                Async::MutexLock lock(mutex);
                stopping = true;
            }
            Wake();
            thread.join();
        }
        *alive = false;
        if (bus) sd_bus_flush_close_unref(bus);
        if (wakeFd >= 0) close(wakeFd);
    }

    void Wake() {
        const std::uint64_t one = 1;
        // The counter only saturates after 2^64 - 2 unread wake-ups; a failed write has nothing
        // to tell.
        [[maybe_unused]] ssize_t written = write(wakeFd, &one, sizeof one);
    }

    void Send(std::function<void(ICommands&)> command) {
        options.post([alive = alive, commands = commands, command = std::move(command)] {
            if (*alive) command(*commands);
        });
    }

    void Connect();
    void Run() PLOK_REQUIRES(busThread);
    void Publish() noexcept PLOK_REQUIRES(busThread);
    void WaitForStop();
    bool Stopping() {
        Async::MutexLock lock(mutex);
        return stopping;
    }
};

namespace {

Server::Impl& Of(void* userdata) {
    return *static_cast<Server::Impl*>(userdata);
}

// Methods that become commands of the owner, and when each is honoured.
struct Forwarded {
    const char* member;
    bool (*allowed)(const Options&, const Shown&);
    void (*call)(ICommands&);
};
const Forwarded ForwardedMethods[] = {
    {"Play", [](const Options&, const Shown& s) { return s.canPlay; },
     [](ICommands& c) { c.Play(); }},
    {"Pause", [](const Options&, const Shown& s) { return s.canPause; },
     [](ICommands& c) { c.Pause(); }},
    {"PlayPause", [](const Options&, const Shown& s) { return s.canPlay || s.canPause; },
     [](ICommands& c) { c.PlayPause(); }},
    {"Next", [](const Options&, const Shown& s) { return s.canGoNext; },
     [](ICommands& c) { c.Next(); }},
    {"Previous", [](const Options&, const Shown& s) { return s.canGoPrevious; },
     [](ICommands& c) { c.Previous(); }},
    {"Stop", [](const Options&, const Shown&) { return true; }, [](ICommands& c) { c.Stop(); }},
    {"Quit", [](const Options& o, const Shown&) { return o.canQuit; },
     [](ICommands& c) { c.Quit(); }},
    {"Raise", [](const Options& o, const Shown&) { return o.canRaise; },
     [](ICommands& c) { c.Raise(); }},
};

// The callbacks of sd-bus run on the bus thread: sd_bus_process, in Run, calls them.
int Forward(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    return Guarded(error, [&] {
        Server::Impl& impl = Of(userdata);
        impl.busThread.Assume();
        const char* member = sd_bus_message_get_member(message);
        for (const Forwarded& f : ForwardedMethods) {
            if (std::strcmp(f.member, member) != 0) continue;
            if (f.allowed(impl.options, impl.shown)) impl.Send(f.call);
            break;
        }
        return sd_bus_reply_method_return(message, "");
    });
}

// Seek and SetPosition: MPRIS has them do nothing while CanSeek is false.
int Ignore(sd_bus_message* message, void*, sd_bus_error* error) {
    return Guarded(error, [&] { return sd_bus_reply_method_return(message, ""); });
}

int OpenUri(sd_bus_message*, void* userdata, sd_bus_error* error) {
    return Guarded(error, [&] {
        const std::string message = Of(userdata).options.identity + " opens no URIs";
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, message.c_str());
    });
}

// What goes out for each C++ type of a property's value.
struct EmptyList {};
int Append(sd_bus_message* reply, bool value) {
    return sd_bus_message_append(reply, "b", value ? 1 : 0);
}
int Append(sd_bus_message* reply, double value) {
    return sd_bus_message_append(reply, "d", value);
}
int Append(sd_bus_message* reply, const char* value) {
    return sd_bus_message_append(reply, "s", value);
}
int Append(sd_bus_message* reply, std::int64_t value) {
    return sd_bus_message_append(reply, "x", value);
}
int Append(sd_bus_message* reply, EmptyList) {
    return sd_bus_message_append(reply, "as", 0);
}

// Where the player is now: moved on from the last update while it plays, never past the end.
std::int64_t PositionNow(const Shown& shown) {
    double seconds = shown.positionSeconds;
    if (shown.status == PlaybackStatus::Playing) {
        seconds += std::chrono::duration<double>(Clock::now() - shown.positionAt).count();
    }
    std::int64_t micro = Microseconds(seconds).value_or(0);
    if (shown.metadata.length) micro = std::min(micro, *shown.metadata.length);
    return micro;
}

// The getter of a plain property: `Value` reads it from the server's options, or from what the
// bus has been told (GetShown).
template <auto Value>
int Get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
        sd_bus_error*) {
    return Append(reply, Value(Of(userdata).options));
}
template <auto Value>
int GetShown(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
             sd_bus_error*) {
    Server::Impl& impl = Of(userdata);
    impl.busThread.Assume();
    return Append(reply, Value(impl.shown));
}

void AppendEntry(sd_bus_message* m, const char* key, char type, const void* value) {
    const char signature[2] = {type, '\0'};
    Ok(sd_bus_message_open_container(m, 'e', "sv"));
    Ok(sd_bus_message_append_basic(m, 's', key));
    Ok(sd_bus_message_open_container(m, 'v', signature));
    Ok(sd_bus_message_append_basic(m, type, value));
    Ok(sd_bus_message_close_container(m));
    Ok(sd_bus_message_close_container(m));
}

int GetMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error* error) {
    return Guarded(error, [&] {
        Server::Impl& impl = Of(userdata);
        impl.busThread.Assume();
        const Metadata& m = impl.shown.metadata;
        Ok(sd_bus_message_open_container(reply, 'a', "{sv}"));
        if (m.trackId) AppendEntry(reply, "mpris:trackid", 'o', m.trackId->c_str());
        if (m.title) AppendEntry(reply, "xesam:title", 's', m.title->c_str());
        if (m.artist) {
            Ok(sd_bus_message_open_container(reply, 'e', "sv"));
            Ok(sd_bus_message_append_basic(reply, 's', "xesam:artist"));
            Ok(sd_bus_message_open_container(reply, 'v', "as"));
            Ok(sd_bus_message_append(reply, "as", 1, m.artist->c_str()));
            Ok(sd_bus_message_close_container(reply));
            Ok(sd_bus_message_close_container(reply));
        }
        if (m.url) AppendEntry(reply, "xesam:url", 's', m.url->c_str());
        if (m.artUrl) AppendEntry(reply, "mpris:artUrl", 's', m.artUrl->c_str());
        if (m.length) AppendEntry(reply, "mpris:length", 'x', &*m.length);
        return sd_bus_message_close_container(reply);
    });
}

int SetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
              sd_bus_error* error) {
    return Guarded(error, [&] {
        Server::Impl& impl = Of(userdata);
        impl.busThread.Assume();
        double volume = 0;
        Ok(sd_bus_message_read(value, "d", &volume));
        if (!impl.shown.hasSound) {
            const std::string message = impl.options.identity + " has no sound";
            return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, message.c_str());
        }
        if (!std::isfinite(volume)) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "the volume is no number");
        }
        // MPRIS: a negative volume means silence.
        impl.Send([volume = std::max(0.0, volume)](ICommands& c) { c.SetVolume(volume); });
        return 0;
    });
}

// Only the normal rate exists; MPRIS has a rate of 0 mean Pause.
int SetRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
            sd_bus_error* error) {
    return Guarded(error, [&] {
        Server::Impl& impl = Of(userdata);
        impl.busThread.Assume();
        double rate = 1;
        Ok(sd_bus_message_read(value, "d", &rate));
        if (rate == 0 && impl.shown.canPause) impl.Send([](ICommands& c) { c.Pause(); });
        return 0;
    });
}

constexpr auto Const = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto Changes = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
// Neither constant nor announced: read afresh each time.
constexpr std::uint64_t Unannounced = 0;

using Impl = Server::Impl;

const sd_bus_vtable RootVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", Get<[](const Options& o) { return o.canQuit; }>, 0, Const),
    SD_BUS_PROPERTY("CanRaise", "b", Get<[](const Options& o) { return o.canRaise; }>, 0, Const),
    SD_BUS_PROPERTY("HasTrackList", "b", Get<[](const Options&) { return false; }>, 0, Const),
    SD_BUS_PROPERTY("Identity", "s", Get<[](const Options& o) { return o.identity.c_str(); }>, 0,
                    Const),
    SD_BUS_PROPERTY("DesktopEntry", "s",
                    Get<[](const Options& o) { return o.desktopEntry.c_str(); }>, 0, Const),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", Get<[](const Options&) { return EmptyList{}; }>, 0,
                    Const),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", Get<[](const Options&) { return EmptyList{}; }>, 0,
                    Const),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable PlayerVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", Forward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("Seek", SD_BUS_ARGS("x", Offset), SD_BUS_NO_RESULT, Ignore,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("SetPosition", SD_BUS_ARGS("o", TrackId, "x", Position),
                            SD_BUS_NO_RESULT, Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("OpenUri", SD_BUS_ARGS("s", Uri), SD_BUS_NO_RESULT, OpenUri,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("Seeked", "x", SD_BUS_PARAM(Position), 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s",
                    GetShown<[](const Shown& s) { return StatusText(s.status); }>, 0, Changes),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", Get<[](const Options&) { return 1.0; }>, SetRate, 0,
                             Changes),
    SD_BUS_PROPERTY("Metadata", "a{sv}", GetMetadata, 0, Changes),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetShown<[](const Shown& s) { return s.volume; }>,
                             SetVolume, 0, Changes | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Position", "x", GetShown<PositionNow>, 0, Unannounced),
    SD_BUS_PROPERTY("MinimumRate", "d", Get<[](const Options&) { return 1.0; }>, 0, Const),
    SD_BUS_PROPERTY("MaximumRate", "d", Get<[](const Options&) { return 1.0; }>, 0, Const),
    SD_BUS_PROPERTY("CanGoNext", "b", GetShown<[](const Shown& s) { return s.canGoNext; }>, 0,
                    Changes),
    SD_BUS_PROPERTY("CanGoPrevious", "b", GetShown<[](const Shown& s) { return s.canGoPrevious; }>,
                    0, Changes),
    SD_BUS_PROPERTY("CanPlay", "b", GetShown<[](const Shown& s) { return s.canPlay; }>, 0, Changes),
    SD_BUS_PROPERTY("CanPause", "b", GetShown<[](const Shown& s) { return s.canPause; }>, 0,
                    Changes),
    SD_BUS_PROPERTY("CanSeek", "b", Get<[](const Options&) { return false; }>, 0, Const),
    SD_BUS_PROPERTY("CanControl", "b", Get<[](const Options&) { return true; }>, 0, Const),
    SD_BUS_VTABLE_END,
};

// Where the connection goes, for the user's message.
std::string BusWhere(const std::string& address) {
    if (!address.empty()) return " at " + address;
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
        return std::string(" at ") + env;
    }
    return "";
}

// The names are the program's own and fixed in its code, so a bad one is the caller's mistake,
// told before anything connects.
void CheckNames(const Options& options) {
    const std::string name = std::string(NamePrefix) + options.playerName;
    if (options.playerName.empty() || options.playerName.find('.') != std::string::npos ||
        sd_bus_service_name_is_valid(name.c_str()) <= 0) {
        throw std::invalid_argument("Engine::Mpris::Server: \"" + options.playerName +
                                    "\" is no player name for the bus");
    }
    if (options.identity.empty() || options.desktopEntry.empty()) {
        throw std::invalid_argument("Engine::Mpris::Server needs an identity and a desktop entry");
    }
    const std::string& paths = options.trackPaths;
    // MPRIS keeps the paths under /org/mpris for itself.
    if (paths == "/" || sd_bus_object_path_is_valid(paths.c_str()) <= 0 || paths == "/org/mpris" ||
        paths.rfind("/org/mpris/", 0) == 0) {
        throw std::invalid_argument("Engine::Mpris::Server: \"" + paths +
                                    "\" is no object path for the items");
    }
}

}  // namespace

void Server::Impl::Connect() {
    const std::string& address = options.busAddress;
    if (address.empty() && !std::getenv("DBUS_SESSION_BUS_ADDRESS") &&
        !std::getenv("XDG_RUNTIME_DIR")) {
        throw std::runtime_error(std::string(Off) +
                                 "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
    int r = 0;
    if (address.empty()) {
        r = sd_bus_open_user(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    }
    if (r < 0) {
        throw std::runtime_error(std::string(Off) + "cannot connect to the session bus" +
                                 BusWhere(address) + " (" + ErrorText(r) + ")");
    }
    sd_bus_set_method_call_timeout(bus, CallTimeoutMicroseconds);

    r = sd_bus_add_object_vtable(bus, nullptr, ObjectPath, RootInterface, RootVTable, this);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus, nullptr, ObjectPath, PlayerInterface, PlayerVTable, this);
    }
    if (r < 0) {
        throw std::runtime_error(std::string(Off) + "cannot serve the player (" + ErrorText(r) +
                                 ")");
    }

    // Every message is filtered before it is handled: publishing here means that a request sent
    // after Update returned sees that update, also when the loop has not woken for it yet. A
    // filter's non-zero result would end the message's handling, so it is always 0.
    r = sd_bus_add_filter(
        bus, nullptr,
        [](sd_bus_message*, void* userdata, sd_bus_error*) {
            Server::Impl& impl = Of(userdata);
            impl.busThread.Assume();
            impl.Publish();
            return 0;
        },
        this);
    if (r < 0) {
        throw std::runtime_error(std::string(Off) + "cannot serve the player (" + ErrorText(r) +
                                 ")");
    }

    name = std::string(NamePrefix) + options.playerName;
    r = sd_bus_request_name(bus, name.c_str(), 0);
    if (r == -EEXIST) {
        // The MPRIS convention for a second running copy.
        name += ".instance" + std::to_string(getpid());
        r = sd_bus_request_name(bus, name.c_str(), 0);
    }
    if (r == -EEXIST) {
        throw std::runtime_error(std::string(Off) + "the bus name " + name + " is taken");
    }
    if (r < 0) {
        // Connecting is asynchronous for some transports (TCP): the first call tells.
        throw std::runtime_error(std::string(Off) + "cannot connect to the session bus" +
                                 BusWhere(address) + " (" + ErrorText(r) + ")");
    }

    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        throw std::runtime_error(std::string(Off) + "eventfd failed (" + ErrorText(-errno) + ")");
    }
}

// Called from sd-bus's filter too, so nothing may leave it; a copy that fails for want of memory
// is retried with the next update.
void Server::Impl::Publish() noexcept {
    try {
        State next;
        Clock::time_point at;
        {
            Async::MutexLock lock(mutex);
            if (!updated) return;
            next = pending;
            at = pendingAt;
            updated = false;
        }
        Shown now = ShownOf(next, at, options.trackPaths);
        std::vector<const char*> changed;
        for (const Announced& p : AnnouncedProperties) {
            if (p.differs(shown, now)) changed.push_back(p.name);
        }
        changed.push_back(nullptr);
        shown = std::move(now);
        if (changed.size() == 1) return;
        // A failure here means the connection is going; the loop notices that on its own.
        sd_bus_emit_properties_changed_strv(bus, ObjectPath, PlayerInterface,
                                            const_cast<char**>(changed.data()));
    } catch (...) {
    }
}

void Server::Impl::WaitForStop() {
    while (!Stopping()) {
        pollfd wake{wakeFd, POLLIN, 0};
        if (poll(&wake, 1, -1) > 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(wakeFd, &count, sizeof count);
        }
    }
}

void Server::Impl::Run() {
    for (;;) {
        int r = 0;
        do {
            r = sd_bus_process(bus, nullptr);
        } while (r > 0);
        int events = r < 0 ? r : sd_bus_get_events(bus);
        if (events < 0) {
            if (options.onLost) {
                std::string problem = std::string(Off) + "the session bus connection was lost (" +
                                      ErrorText(events) + ")";
                options.post([alive = alive, onLost = options.onLost, problem] {
                    if (*alive) onLost(problem);
                });
            }
            WaitForStop();
            return;
        }
        if (Stopping()) break;
        Publish();

        std::uint64_t until = UINT64_MAX;
        sd_bus_get_timeout(bus, &until);
        int timeoutMs = -1;
        if (until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            const std::uint64_t leftMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
            timeoutMs = static_cast<int>(std::min<std::uint64_t>(leftMs, INT_MAX));
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(wakeFd, &count, sizeof count);
        }
    }
    // Released by a call rather than by hanging up, so that the name is free when the
    // destructor returns and a new copy of the program can take it at once.
    sd_bus_release_name(bus, name.c_str());
    sd_bus_flush(bus);
}

Server::Server(Options options, ICommands& commands, State initial)
    : _impl(std::make_unique<Impl>()) {
    if (!options.post) throw std::invalid_argument("Engine::Mpris::Server needs a post function");
    CheckNames(options);
    Impl& impl = *_impl;
    impl.options = std::move(options);
    impl.commands = &commands;
    // Still the bus thread's: the thread starts below.
    impl.busThread.Assume();
    impl.shown = ShownOf(initial, Clock::now(), impl.options.trackPaths);
    impl.Connect();
    impl.thread = std::thread([&impl] {
        impl.busThread.Assume();
        try {
            impl.Run();
        } catch (...) {
            // Only a want of memory gets here; the bus then goes unanswered until the end.
        }
    });
}

Server::~Server() = default;

void Server::Update(const State& state) {
    {
        Async::MutexLock lock(_impl->mutex);
        _impl->pending = state;
        _impl->pendingAt = Clock::now();
        _impl->updated = true;
    }
    _impl->Wake();
}

const std::string& Server::BusName() const noexcept {
    return _impl->name;
}

std::string TrackPath(std::string_view trackPaths, std::string_view id) {
    // sd_bus_path_encode would do, but it reads a C string and so would give ids that differ
    // only after a NUL byte the same path. Letters and digits stay; every other byte, '_'
    // included, becomes _XX, so that no two ids meet; the empty id is the lone "_", which no
    // other id can give.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string path(trackPaths);
    path += '/';
    if (id.empty()) return path + "_";
    for (unsigned char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += Hex[c >> 4];
            path += Hex[c & 0xF];
        }
    }
    return path;
}

}  // namespace Engine::Mpris
