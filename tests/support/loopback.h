#pragma once

namespace PlokTest {

// A free TCP port on 127.0.0.1 at the time of the call, for a server that a test starts later
// (or never, to have an address where nothing answers). Throws std::runtime_error when the
// system has none.
int FreeLoopbackPort();
// True when something accepts connections on 127.0.0.1:port.
bool Accepts(int port);

}  // namespace PlokTest
