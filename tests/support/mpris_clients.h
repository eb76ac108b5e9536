#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace PlokTest {

class SessionBus;

struct PlayerctlResult {
    int exitCode = -1;
    std::string out;  // without its last line end
    std::string err;
};

// `playerctl ARGS...` (Debian package playerctl) on the test's own bus; bounded by a generous
// time-out that only a hang reaches.
PlayerctlResult Playerctl(const SessionBus& bus, std::vector<std::string> args);

// Renders the next complete value of a message as text: strings quoted, variants with their
// signature, arrays in [], dictionaries in {}. Throws std::runtime_error on a value it cannot
// read.
std::string RenderBusValue(sd_bus_message* m);

// A client of a session bus, as a sound menu is of the player there: reads properties, calls
// methods, watches PropertiesChanged of the player's object (sd-bus).
class MprisPeer {
public:
    static constexpr const char* Path = "/org/mpris/MediaPlayer2";
    static constexpr const char* Root = "org.mpris.MediaPlayer2";
    static constexpr const char* Player = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* Name = "org.mpris.MediaPlayer2.plok_channel";

    // Throws std::runtime_error when it cannot connect to `address`.
    explicit MprisPeer(const std::string& address);
    ~MprisPeer();
    MprisPeer(const MprisPeer&) = delete;
    MprisPeer& operator=(const MprisPeer&) = delete;

    // The property's variant, rendered; or the error's name.
    std::string Get(const char* interface, const char* property, const char* to = Name);

    // Every property of the interface, one "Name: value" line each, in name order; or the
    // error's name.
    std::string GetAll(const char* interface, const char* to = Name);

    // "" when the method returned, else the error's name.
    template <class... Args>
    std::string Call(const char* interface, const char* member, const char* signature = "",
                     Args... args) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(_bus, Name, Path, interface, member, &error, nullptr, signature,
                                   args...);
        std::string out = r < 0 ? (error.name ? error.name : "failed") : "";
        sd_bus_error_free(&error);
        return out;
    }

    // "" when it was set, else the error's name.
    std::string Set(const char* property, double value);

    bool HasOwner(const std::string& name);

    // From here on, PropertiesChanged of the player object are collected.
    void Watch();
    // From here on, a media player's name that the bus gives or takes is collected too, as
    // "owner NAME": a player that has just come has announced no change yet.
    void WatchOwners();

    // The next PropertiesChanged, rendered as "interface changed invalidated"; none within
    // `limit` gives nullopt.
    std::optional<std::string> NextChange(
        std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Whether a PropertiesChanged that holds `text` comes within `limit` of each change before
    // it; those before it are passed over.
    bool AwaitChange(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    static int OnChange(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*);

    sd_bus* _bus = nullptr;
    sd_bus_slot* _watch = nullptr;
    sd_bus_slot* _owners = nullptr;
    std::deque<std::string> _changes;
};

}  // namespace PlokTest
