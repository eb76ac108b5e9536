// Linked into every test program that uses the test servers. The HTTP server library is a
// prebuilt, uninstrumented shared library: ThreadSanitizer sees its allocations but not its
// synchronisation, and reports races inside it that are none. Its calls into our own code
// (the request handlers) stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
