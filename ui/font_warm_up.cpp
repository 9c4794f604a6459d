#include "ui/font_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

namespace {

// Never destroyed: a program that ends before the wait (the window system
// gave up) must not end on a thread still joinable.
std::thread* warm_up = nullptr;

}  // namespace

void begin_font_warm_up()
{
    if (warm_up)
        return;
    try {
        // The configuration is fontconfig's own, made once per process:
        // the window system's FcInit then takes it as it stands.
        warm_up = new std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // The window system reads it itself.
    }
}

void end_font_warm_up()
{
    if (!warm_up)
        return;
    warm_up->join();
    delete warm_up;
    warm_up = nullptr;
}
