// Read by LeakSanitizer, when the tests are built with it: fontconfig
// keeps its caches until the process ends, and so does the D-Bus library
// that Qt's X11 platform connects through under a real display.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
