// Read by LeakSanitizer, when the tests are built with it: fontconfig
// keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
