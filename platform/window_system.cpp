#include "platform/window_system.h"

int cautious_answer(int style)
{
    switch (style & MB_BUTTON_MASK) {
    case MB_OK:
        return MBID_OK;
    case MB_ABORTRETRYIGNORE:
        return MBID_ABORT;
    case MB_YESNO:
        return MBID_NO;
    default:
        return MBID_CANCEL;
    }
}

namespace {
SilentWindowSystem silent;
WindowSystem* installed = &silent;
}  // namespace

WindowSystem& window_system()
{
    return *installed;
}

void set_window_system(WindowSystem* ws)
{
    installed = ws ? ws : &silent;
}
