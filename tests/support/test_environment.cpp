// Compiled into every test program: the environment a test runs in is the test's own. Every
// server a test talks to is on loopback, where a proxy of the machine's must not come between,
// and what a program keeps in the user's cache folder goes to the build tree, not the user's.
// Set before main, while the program has one thread; children inherit it.

#include <cstdlib>

namespace {

const bool kEnvironmentSet = [] {
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("XDG_CACHE_HOME", PLOK_TEST_CACHE_HOME, 1);
    return true;
}();

}  // namespace
