// Leaks inside system libraries that the program does not own: font and
// display caches kept for the life of the process. Linked into every test
// program of a sanitizer build, so ctest run by hand checks leaks the same way.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}
