// Showing, replying to and sending a message of long lines in the program's
// own window, beside the same bytes in short lines:
//
//   TWRC=CONFIG long_lines --generate FILE SHAPE   (SHAPE: long or short)
//   TWRC=CONFIG long_lines -f FILE
//
// The first writes a mailbox of one 1.5 MB message whose body is a single
// line (long) or the same bytes in lines of 76 characters (short). The
// second starts the window as the program does (offscreen unless
// QT_QPA_PLATFORM says otherwise), opens the message in the read view and
// paints it (show), replies with the quoting painted (reply), and sends the
// reply to the queue (send). Prints the three times in microseconds.

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "ui/summary_list.h"
#include "ui/main_window.h"
#include "ui/qt_window_system.h"

namespace {

constexpr size_t body_bytes = 1500000;

int generate(const char* path, const std::string& shape)
{
    const std::string words = "word01 word02 word03 word04 word05 word06 word07 word08 word09 word10 ";
    std::string body;
    size_t column = 0;
    while (body.size() < body_bytes) {
        for (char c : words) {
            // The short shape breaks where a blank would pass column 75:
            // the same bytes, a line end standing for that blank.
            if (shape == "short" && c == ' ' && column >= 70) {
                body += "\r\n";
                column = 0;
                continue;
            }
            body += c;
            ++column;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "From ann@far.example Tue Aug  2 02:32:53 2005\r\n"
           "From: Ann <ann@far.example>\r\n"
           "Date: Tue, 2 Aug 2005 02:32:53 +0000\r\n"
           "Subject: One long line\r\n"
           "\r\n"
        << body << "\r\n";
    return out ? 0 : 1;
}

void paint_now()
{
    QWidget* shown = main_window.message_view ? static_cast<QWidget*>(main_window.message_view)
                                              : static_cast<QWidget*>(main_window.summary_list);
    if (shown)
        shown->repaint();
    QCoreApplication::processEvents();
}

void measure()
{
    if (!main_window.summary_list || main_window.summary_list->count() != 1) {
        std::fprintf(stderr, "long_lines: the mailbox did not open with one message\n");
        std::_Exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    main_window.summary_list->setCurrentRow(0);
    enter_read_view();
    paint_now();
    const qint64 show = timer.nsecsElapsed() / 1000;

    timer.restart();
    dispatch_command(CMD_REPLY);
    paint_now();
    const qint64 reply = timer.nsecsElapsed() / 1000;

    timer.restart();
    const int sent = send_draft();
    paint_now();
    const qint64 send = timer.nsecsElapsed() / 1000;
    if (sent != 0) {
        std::fprintf(stderr, "long_lines: the reply was not queued\n");
        std::_Exit(1);
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(show), static_cast<long long>(reply),
                static_cast<long long>(send));
    std::fflush(stdout);
    close_working_copy();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return generate(argv[2], argv[3]);
    if (argc != 3 || std::strcmp(argv[1], "-f") != 0) {
        std::fprintf(stderr, "usage: long_lines --generate FILE long|short | long_lines -f FILE\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> saved(argv, argv + argc);
    saved.push_back(nullptr);
    save_arguments(argc, saved.data());
    QApplication app(argc, argv);
    create_main_window(qt_window_system());
    size_main_window();
    post_start_up_request();
    // Once start-up has listed the mailbox.
    QTimer::singleShot(0, [] { QTimer::singleShot(0, measure); });
    QTimer::singleShot(120000, [] {
        std::fprintf(stderr, "long_lines: not done within two minutes\n");
        std::_Exit(1);
    });
    return app.exec();
}
