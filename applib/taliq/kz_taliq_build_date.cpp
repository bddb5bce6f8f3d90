// The library's build date and time as the compiler gives them, for the
// command interface ("Jul 29 2010 at 10:52:51"). A file of its own, so that
// only it is compiled anew for every build.
const char* TaliqBuildDate() {
    return __DATE__ " at " __TIME__;
}
