#include "platform/window_system.h"

#include <cstdio>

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

int ConsoleWindowSystem::message_box(const MessageBoxRequest& box)
{
    std::fprintf(stderr, "%s: %s\n", program_, box.text.c_str());
    std::fflush(stderr);
    return cautious_answer(box.style);
}

namespace {
SilentWindowSystem silent;
WindowSystem* installed = &silent;
ScopedWindowSystem* innermost = nullptr;  // the last one made still living
}  // namespace

WindowSystem& window_system()
{
    return *installed;
}

void set_window_system(WindowSystem* ws)
{
    installed = ws ? ws : &silent;
}

ScopedWindowSystem::ScopedWindowSystem(WindowSystem& ws)
    : installed_(&ws), previous_(&window_system()), outer_(innermost)
{
    innermost = this;
    set_window_system(&ws);
}

ScopedWindowSystem::~ScopedWindowSystem()
{
    for (ScopedWindowSystem* inner = innermost; inner; inner = inner->outer_)
        if (inner->outer_ == this) {
            inner->outer_ = outer_;
            if (inner->previous_ == installed_)
                inner->previous_ = previous_;
            break;
        }
    if (innermost == this)
        innermost = outer_;
    if (&window_system() == installed_)
        set_window_system(previous_);
}
