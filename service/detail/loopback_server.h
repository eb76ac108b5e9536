#pragma once

#include <httplib.h>

// An HTTP server that lets a handler reach the connection it answers on, so that the service can
// break a connection on purpose: drop it unanswered, or cut an answer short.
namespace PlokSample::detail {

class ConnectionServer : public httplib::Server {
public:
    // The socket of the connection whose request the calling handler serves; -1 outside one.
    static int CurrentSocket();

    // Writes raw bytes on the current connection; false when there is none or the write fails.
    static bool WriteRaw(const std::string& bytes);

    // Ends the current connection at once; the peer sees it closed.
    static void BreakConnection();

    // Notes that a handler answered (and logged) the current request, so that the library's
    // logger, which runs after the answer, can tell those from the requests the library refused
    // by itself. TakeDispatched() reads and clears the note.
    static void MarkDispatched();
    static bool TakeDispatched();

private:
    // Replaces the library's connection loop with the same keep-alive loop over a stream of our
    // own, which knows its socket and writes without raising SIGPIPE.
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace PlokSample::detail
