// Program entry: keep the command line, make the main window 80 by 25
// characters, post the start-up request and run the loop. A command-line
// send runs the same start-up without any window.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/options.h"
#include "app/startup.h"
#include "platform/process.h"
#include "ui/desktop_notice.h"
#include "ui/font_warm_up.h"
#include "ui/main_window.h"
#include "ui/network_link.h"
#include "ui/print.h"
#include "ui/qt_window_system.h"

namespace {

bool set_in_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before anything reads the configuration or needs a display.
    switch (long_option(argc, argv)) {
    case LongOption::help:
        std::fputs(usage_text(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case LongOption::version:
        std::fputs(version_text, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case LongOption::none:
        break;
    }
    ignore_file_size_signal();

    // Decided before the window system starts, which needs a display.
    if (command_line_send_requested(argc, argv))
        start_up_without_window(argc, argv);
    // Without one the window system would abort with advice to reinstall.
    if (!set_in_environment("QT_QPA_PLATFORM") && !set_in_environment("DISPLAY") &&
        !set_in_environment("WAYLAND_DISPLAY")) {
        std::fputs("tovik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "tovik -s SUBJECT ADDRESS... sends without one\n",
                   stderr);
        return 1;
    }

    // start_up reads the command line as the program received it, so keep
    // a copy before Qt takes out the options it knows.
    int saved_count = argc;
    std::vector<char*> saved(argv, argv + argc);
    saved.push_back(nullptr);
    save_arguments(saved_count, saved.data());

    // The mailbox is scanned and the font configuration read while the
    // window system starts.
    begin_font_warm_up();
    begin_reading_ahead(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovik"));
    // The desktop's name for the window: its menu entry and icons.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tovik.Tovik"));

    create_main_window(qt_window_system());
    watch_end_signals();
    open_network_link();
    open_desktop_notices();
    size_main_window();
    post_start_up_request();
    app.exec();
    wait_for_print_job();  // a job begun is spooled whole
    close_network_link();
    close_desktop_notices();
    destroy_main_window();
    return 0;
}
