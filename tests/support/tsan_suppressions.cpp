// Linked into every test program that uses the test servers or the sample service, and handed to
// the programs those tests start (see tests/support/process.cpp). Each entry is a report that is
// not a race of ours, seen in the run named beside it; nothing else is suppressed.
//
// - cpp-httplib is a prebuilt shared object built without the tool. What is left of it here: the
//   code receiver's request parsing, the tests' recording and stand-in servers, and the clients
//   that the service's tests use. Its plain loads and stores are invisible to the tool while the
//   memcpy, memcmp and operator new it calls are intercepted, so its worker threads look like
//   they race on its own buffers (HttpClientTest.ConcurrentRequestsAllCompleteAndTheir…).
//   called_from_lib makes the library wholly uninstrumented; its calls into our code (the
//   request handlers) and the header-inline thread pool with its mutex stay checked.
// - The library keeps std::regex objects in function-local statics, compiled inside the library;
//   their bracket matchers are then read by the threads of the tests' clients and servers, which
//   the tool sees as a race with their construction (ApiTest.ConcurrentRequestsShareOneCatalogue).
// - std::ctype<char>::narrow fills a cache lazily with benign races (GCC bug 77704); the
//   library's regex compiler calls it from the client and the server threads at once. Seen on
//   first use only, so not in every run.
// - A failure travels between threads as a std::exception_ptr, whose reference count is kept
//   with atomics inside the uninstrumented standard library: the tool does not see that the last
//   release (and so the exception's destructor) comes after every use on the other thread
//   (PlokChannel.HeadlessTellsItsStatusAndResumesWhenTheServiceComesUp: the channel control
//   reads a transport failure that the HTTP client's thread then releases).
// - libmpv decodes with FFmpeg's frame threads, which share frames by atomic reference counts
//   inside the uninstrumented libavcodec and libavutil; every report through them has both
//   accesses in those libraries (the desktop and window tests, plok-channel). `race:` and not
//   `called_from_lib:`: the latter would hide the locks these libraries take, and mpv's own
//   mutexes would then look locked twice.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:std::__detail::_BracketMatcher\n"
           "race:std::ctype<char>::narrow\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:libavcodec.so\n"
           "race:libavutil.so\n";
}
