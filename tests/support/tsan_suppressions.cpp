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
// - A failure travels between threads as a std::exception_ptr, whose reference count is kept
//   with atomics inside the uninstrumented standard library: the tool does not see that the last
//   release (and so the exception's destructor) comes after every use on the other thread.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:std::__detail::_BracketMatcher\n"
           "race:std::ctype<char>::narrow\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
