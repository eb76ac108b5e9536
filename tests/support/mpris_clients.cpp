/*
 * Looks at a media player on a session bus from the outside, through the playerctl program and
 * through a bus connection of its own. Replies and signals become text by way of RenderBusValue,
 * so tests can compare strings. Signals take a longer path: Watch and WatchOwners register
 * callbacks, these append to _changes while NextChange processes the bus, and NextChange hands the
 * entries out in order. Watching therefore has to start before the change a test wants to see.
 */
#include "tests/support/mpris_clients.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace PlokTest {

PlayerctlResult Playerctl(const SessionBus& bus, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/playerctl");
    ProcessOptions options;
    // Points playerctl at the bus under test through its environment.
    options.environment = {bus.Environment()};
    options.timeout = std::chrono::seconds(30);
    ProcessResult result = RunProcess(args, options);
    // Drops one line end, so "Playing\n" compares as "Playing"; further ones stay.
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return {result.exitCode, std::move(result.out), std::move(result.err)};
}

namespace {

std::string Number(double value) {
    char buffer[64];
    // Gives the shortest text that reads back as the same double, whatever the locale: 0.5 is
    // "0.5" and 1.0 is "1". Even the longest such text fits easily in 64 characters.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

template <class... Args>
std::string CallRendered(sd_bus* bus, const char* to, const char* interface, const char* member,
                         const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, to, MprisPeer::Path, interface, member, &error, &reply,
                               signature, args...);
    // A failed call yields the name of its D-Bus error in place of a value, so a test can expect
    // either with the same comparison. The text is copied before the error is freed.
    std::string out = r < 0 ? (error.name ? error.name : "failed") : RenderBusValue(reply);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

}  // namespace

// Reads one complete value at the message's cursor and leaves the cursor behind it, so repeated
// calls walk through the arguments. Containers recurse: a dictionary holding Volume as a variant
// with the double 0.5 becomes {"Volume": d 0.5}. Strings are quoted, while object paths and
// signatures are not. Types without a case throw.
std::string RenderBusValue(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) throw std::runtime_error("no value");
    auto check = [](int r) {
        if (r < 0) throw std::runtime_error("cannot read the value");
    };
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* s = nullptr;
            check(sd_bus_message_read_basic(m, type, &s));
            return type == 's' ? "\"" + std::string(s) + "\"" : std::string(s);
        }
        case 'b': {
            // sd-bus stores a boolean as an int; a C++ bool would be too small for the write.
            int b = 0;
            check(sd_bus_message_read_basic(m, type, &b));
            return b ? "true" : "false";
        }
        case 'x': {
            int64_t x = 0;
            check(sd_bus_message_read_basic(m, type, &x));
            return std::to_string(x);
        }
        case 'd': {
            double d = 0;
            check(sd_bus_message_read_basic(m, type, &d));
            return Number(d);
        }
        case 'v': {
            // For a variant, contents is the signature of the value inside; it is kept in the text
            // so that an integer 1 and a double 1 look different.
            std::string signature = contents;
            check(sd_bus_message_enter_container(m, 'v', contents));
            std::string inner = RenderBusValue(m);
            check(sd_bus_message_exit_container(m));
            return signature + " " + inner;
        }
        case 'a': {
            // A dictionary is an array of entries, and its element signature starts with a brace,
            // as in {sv}.
            const bool dict = contents[0] == '{';
            check(sd_bus_message_enter_container(m, 'a', contents));
            std::string out = dict ? "{" : "[";
            // With false the end of the current container is meant, not that of the whole message.
            for (bool first = true; sd_bus_message_at_end(m, false) == 0; first = false) {
                if (!first) out += ", ";
                out += RenderBusValue(m);
            }
            check(sd_bus_message_exit_container(m));
            return out + (dict ? "}" : "]");
        }
        case 'e': {
            check(sd_bus_message_enter_container(m, 'e', contents));
            // Key and value are read in separate statements because each read moves the cursor.
            std::string key = RenderBusValue(m);
            std::string value = RenderBusValue(m);
            check(sd_bus_message_exit_container(m));
            return key + ": " + value;
        }
        default: throw std::runtime_error(std::string("unexpected type ") + type);
    }
}

MprisPeer::MprisPeer(const std::string& address) {
    int r = sd_bus_new(&_bus);
    // After a failure the remaining steps are skipped and r keeps the first error.
    if (r >= 0) r = sd_bus_set_address(_bus, address.c_str());
    // Makes sd_bus_start do the Hello exchange that a message bus requires of its clients.
    if (r >= 0) r = sd_bus_set_bus_client(_bus, 1);
    if (r >= 0) r = sd_bus_start(_bus);
    if (r < 0) throw std::runtime_error("the peer cannot connect");
}

MprisPeer::~MprisPeer() {
    // The slots go before the connection, so no callback into this object is left when the bus is
    // flushed and closed.
    sd_bus_slot_unref(_watch);
    sd_bus_slot_unref(_owners);
    sd_bus_flush_close_unref(_bus);
}

std::string MprisPeer::Get(const char* interface, const char* property, const char* to) {
    return CallRendered(_bus, to, "org.freedesktop.DBus.Properties", "Get", "ss", interface,
                        property);
}

std::string MprisPeer::GetAll(const char* interface, const char* to) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(_bus, to, Path, "org.freedesktop.DBus.Properties", "GetAll", &error,
                               &reply, "s", interface);
    std::string out;
    if (r < 0) {
        out = error.name ? error.name : "failed";
    } else {
        // The map sorts the lines by property name, so the text does not depend on the order of
        // the reply.
        std::map<std::string, std::string> lines;
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* property = nullptr;
            sd_bus_message_read(reply, "s", &property);
            std::string name = property;
            lines[name] = RenderBusValue(reply);
            sd_bus_message_exit_container(reply);
        }
        for (const auto& [name, value] : lines) out += name + ": " + value + "\n";
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

std::string MprisPeer::Set(const char* property, double value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_set_property(_bus, Name, Path, Player, property, &error, "d", value);
    // Success gives an empty string, a refusal the error name.
    std::string out = r < 0 ? (error.name ? error.name : "failed") : "";
    sd_bus_error_free(&error);
    return out;
}

bool MprisPeer::HasOwner(const std::string& name) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    // A failed call leaves has at 0 and so reads as "no owner".
    if (sd_bus_call_method(_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           name.c_str()) >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    return has != 0;
}

void MprisPeer::Watch() {
    // The callback receives this pointer, so the peer must stay at its address while the slot
    // exists.
    if (sd_bus_match_signal(_bus, &_watch, nullptr, Path, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &MprisPeer::OnChange, this) < 0) {
        throw std::runtime_error("cannot watch");
    }
}

void MprisPeer::WatchOwners() {
    // Only the players' names: every client that connects (a playerctl run) gets a name too.
    if (sd_bus_add_match(_bus, &_owners,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                         "DBus',member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'",
                         &MprisPeer::OnOwner, this) < 0) {
        throw std::runtime_error("cannot watch the names");
    }
}

std::optional<std::string> MprisPeer::NextChange(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (_changes.empty()) {
        // Handles at most one message per call. A positive result means there may be more, so the
        // loop goes round without waiting; 0 means idle, and only then are the time limit and the
        // wait considered. An entry already queued is returned even with a limit of zero.
        int r = sd_bus_process(_bus, nullptr);
        if (r < 0) return std::nullopt;
        if (r > 0) continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        sd_bus_wait(_bus, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    }
    std::string change = _changes.front();
    _changes.pop_front();
    return change;
}

bool MprisPeer::AwaitChange(const std::string& text, std::chrono::milliseconds limit) {
    // Entries that do not contain the text are taken off the queue and lost to later calls. The
    // limit applies anew to each entry waited for.
    while (auto change = NextChange(limit)) {
        if (change->find(text) != std::string::npos) return true;
    }
    return false;
}

int MprisPeer::OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    // Only the name is read, not the old and new owner, so a player appearing and one leaving give
    // the same entry.
    if (sd_bus_message_read(m, "s", &name) >= 0 && name != nullptr) {
        static_cast<MprisPeer*>(userdata)->_changes.push_back(std::string("owner ") + name);
    }
    // Zero lets other handlers see the message too.
    return 0;
}

int MprisPeer::OnChange(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<MprisPeer*>(userdata);
    // The three reads follow the order of the signal's arguments, and must stay separate
    // statements because the cursor moves with each. A volume change may give
    // "org.mpris.MediaPlayer2.Player" {"Volume": d 0.5} [] as its entry.
    std::string interface = RenderBusValue(m);
    std::string changed = RenderBusValue(m);
    std::string invalidated = RenderBusValue(m);
    self->_changes.push_back(interface + " " + changed + " " + invalidated);
    return 0;
}

}  // namespace PlokTest
