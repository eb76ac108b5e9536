/*
 * Runs a private dbus-daemon for a test. The constructor makes a temporary folder, writes a
 * configuration whose socket lies in it, starts the daemon and waits for the address it prints; a
 * step that fails leaves its reason in _problem. Stop() drops the daemon but keeps the folder and
 * the address text, and the destructor removes the folder as well.
 */
#include "tests/support/session_bus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace PlokTest {

namespace {

// A Unix socket's path must fit into 108 bytes; a long TMPDIR would not leave room.
std::filesystem::path MakeFolder() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // The folder name adds 16 characters with its slash and "/bus" adds 4, so a base of 60 gives a
    // socket path of 80, well within the limit.
    if (base.string().size() > 60) base = "/tmp";
    std::string pattern = (base / "plok-bus-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

SessionBus::SessionBus() : _folder(MakeFolder()) {
    if (_folder.empty()) {
        _problem = std::string("cannot make a folder for the bus: ") + std::strerror(errno);
        return;
    }
    const std::filesystem::path config = _folder / "session.conf";
    // The stream is a temporary that closes at the end of this statement, so the configuration is
    // completely written before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC"
                             " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (_folder / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    ProcessOptions options;
    options.searchPath = true;
    options.readyDescriptor = true;
    try {
        _daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                     "--config-file=" + config.string(), "--print-address=3"},
            options);
    } catch (const std::exception& e) {
        _problem = std::string(e.what()) + " (Debian package dbus-daemon)";
        return;
    }
    if (auto address = _daemon->ReadyLine(std::chrono::seconds(30))) {
        _address = *address;
    } else {
        _problem = "dbus-daemon did not say where it can be reached";
        // Without an address the daemon is of no use; dropping it here also keeps Running() false.
        _daemon.reset();
    }
}

void SessionBus::Stop() {
    _daemon.reset();
}

SessionBus::~SessionBus() {
    // The daemon goes first, so that its socket and configuration are not removed under a running
    // bus. The error_code overload keeps a failed removal from throwing out of the destructor.
    _daemon.reset();
    std::error_code ignored;
    if (!_folder.empty()) std::filesystem::remove_all(_folder, ignored);
}

}  // namespace PlokTest
