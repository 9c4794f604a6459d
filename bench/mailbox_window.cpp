// The program itself on a mailbox, as a process of its own beside the core
// open-and-list: its own main (ui/main.cpp) built with this file, which
// watches from outside through a start-up function of the application.
//
//   TWRC=CONFIG mailbox_window [-f FILE]
//
// starts as the program does (offscreen unless QT_QPA_PLATFORM says
// otherwise) and ends right after the first paint of the summary list that
// holds a line for every message; with MAILBOX_WINDOW_UNTIL=copied in the
// environment, once the working copy holds every message too (it may be
// written after that paint) and its lock is let go. Prints the peak
// resident size in KiB and the lines listed.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "mailbox/mailbox.h"
#include "ui/summary_list.h"

namespace {

// Before main, so before the application picks its platform.
const bool offscreen_unless_told = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;

void end_here(int lines)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %d\n", usage.ru_maxrss, lines);
    std::fflush(stdout);
    // The working copy goes as the core open's does; the window goes with
    // the process.
    close_working_copy();
    std::_Exit(0);
}

class FirstFullPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || done_)
            return false;
        auto* list = qobject_cast<SummaryList*>(watched->parent());
        if (!list || list->objectName() != QLatin1String("summary_list") || list->viewport() != watched ||
            !mailbox_state.working_copy || list->count() != mailbox_state.message_count)
            return false;
        // The paint itself still runs; the end comes right after it.
        done_ = true;
        const int lines = list->count();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lines] { end_when_ready(lines); }, Qt::QueuedConnection);
        return false;
    }

private:
    static void end_when_ready(int lines)
    {
        if (!until_copied || !mailbox_state.working_copy.pending()) {
            end_here(lines);
            return;
        }
        // Posted after the work that writes it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [lines] { end_when_ready(lines); }, Qt::QueuedConnection);
    }

    static inline const bool until_copied = [] {
        const char* until = std::getenv("MAILBOX_WINDOW_UNTIL");
        return until && std::strcmp(until, "copied") == 0;
    }();
    bool done_ = false;
};

void watch()
{
    QCoreApplication::instance()->installEventFilter(new FirstFullPaint);
    // A start-up that stops at a message box would wait for ever.
    QTimer::singleShot(60000, [] {
        std::fprintf(stderr, "mailbox_window: no full list within a minute\n");
        std::_Exit(1);
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch)
