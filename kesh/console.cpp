#include <cstdio>

#include "app/settings.h"
#include "kesh/kesh.h"
#include "platform/window_system.h"

namespace {

// No windows: message boxes become lines on standard error, answered with
// their most cautious button.
class ConsoleWindowSystem final : public SilentWindowSystem {
public:
    int message_box(const MessageBoxRequest& box) override
    {
        std::fprintf(stderr, "kesh: %s\n", box.text.c_str());
        return cautious_answer(box.style);
    }
};

ConsoleWindowSystem console;

}  // namespace

void use_console()
{
    set_window_system(&console);
}

bool load_settings()
{
    return read_settings() == 0;
}
