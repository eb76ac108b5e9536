#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace PlokTest {

// A D-Bus session bus of the test's own (dbus-daemon, Debian package dbus-daemon), listening on a
// socket in a folder of its own, with a configuration of its own: no service activation, and
// nothing taken from the machine's bus. Stopped, and the folder removed, by the destructor.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool Running() const noexcept { return _daemon != nullptr && !_address.empty(); }
    // The address for DBUS_SESSION_BUS_ADDRESS, once the daemon listens.
    const std::string& Address() const noexcept { return _address; }
    // "DBUS_SESSION_BUS_ADDRESS=..." for a child's environment.
    std::string Environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + _address; }
    const std::string& Problem() const noexcept { return _problem; }

    // Ends the daemon now, as a crash of the desktop's bus would.
    void Stop();

private:
    std::filesystem::path _folder;
    std::unique_ptr<ChildProcess> _daemon;
    std::string _address;
    std::string _problem;
};

}  // namespace PlokTest
