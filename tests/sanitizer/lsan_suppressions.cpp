// Fontconfig keeps its caches for the life of the process; that is not ours
// to free. Linked into every test program of a sanitizer build, so ctest run
// by hand checks leaks the same way CI does.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
