// Compiled into every program that links the desktop platform. D-Bus, which SDL opens for the
// screen saver and for text input, keeps a buffer for the life of the process that
// LeakSanitizer counts as lost once the library that held it has been unloaded.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
