// Linked into every test program that uses the test servers or the sample service.
// ThreadSanitizer reports that are not races of ours:
// - The HTTP server library is a prebuilt shared object built without the tool: its plain loads
//   and stores are invisible to it, but the memcpy/memcmp it calls are intercepted, so treat
//   those calls as the uninstrumented code they are. Its calls into our own code (the request
//   handlers) stay checked.
// - The library keeps std::regex objects in function-local statics; their initialisation guard is
//   read on a fast path the tool cannot see, so the first matches on two threads look like races.
// - std::ctype<char>::narrow fills a cache lazily with benign races (GCC bug 77704); the library's
//   regex compiler calls it from the client and the server threads at once.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:std::__detail::_BracketMatcher\n"
           "race:std::ctype<char>::narrow\n";
}
