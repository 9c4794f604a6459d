#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLayout>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTimer>

#include <array>
#include <cstdio>

#include "app/startup.h"
#include "link/link.h"
#include "mailbox/mailbox.h"
#include "mime/mime.h"
#include "outgoing/outgoing.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "ui/desktop_notice.h"
#include "ui/dialog_builder.h"
#include "ui/font_warm_up.h"
#include "ui/qt_window_system.h"
#include "ui/summary_list.h"

MainWindowState main_window;

namespace {

// A submenu left with Escape leaves the menu bar waiting for a key with the
// focus; when an item chosen after that opens a dialog, the bar never hands
// the focus back, and whatever the user types once the frame is active
// again would go to the bar.
void give_keys_back_to_child()
{
    QMainWindow* frame = main_window.main_frame;
    if (!frame || !frame->isActiveWindow() || QApplication::activePopupWidget() ||
        frame->focusWidget() != main_window.main_menu)
        return;
    if (main_window.message_view)
        main_window.message_view->setFocus(Qt::ActiveWindowFocusReason);
    else if (main_window.summary_list)
        main_window.summary_list->setFocus(Qt::ActiveWindowFocusReason);
}

// The frame: closing goes through the client's handler, and minimize,
// maximize and restore drive the timer, the icon and the list.
class MainFrame : public QMainWindow {
public:
    MainFrame() { setObjectName(QStringLiteral("main_frame")); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (close_requested())
            event->accept();
        else
            event->ignore();
    }

    void changeEvent(QEvent* event) override
    {
        QMainWindow::changeEvent(event);
        if (event->type() == QEvent::ActivationChange) {
            give_keys_back_to_child();
            return;
        }
        if (event->type() != QEvent::WindowStateChange)
            return;
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        Qt::WindowStates now = windowState();
        if ((now & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) {
            if (!main_window.network_link_active)
                start_new_mail_timer();
            setWindowIcon(main_window.normal_icon);
        } else if (!(now & Qt::WindowMinimized) && now != change->oldState()) {
            // Maximized or restored. The poll goes on: stopping it here
            // would leave a shown window blind to new mail until the next
            // minimize.
            setWindowIcon(main_window.normal_icon);
            if (main_window.summary_list) {
                destroy_summary_list();
                dispatch_command(CMD_LIST);  // built again from the index
            }
        }
    }
};

// The client: always covered by its one child, and 80 by 25 characters big
// when the program starts.
class MainClient : public QWidget {
public:
    MainClient()
    {
        setObjectName(QStringLiteral("main_client"));
        setAccessibleName(QStringLiteral("Tovik"));
    }

    QSize sizeHint() const override { return QSize(80 * main_window.char_width, 25 * main_window.char_height); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        main_window.client_size = size();
        for (QWidget* child :
             {static_cast<QWidget*>(main_window.message_view), static_cast<QWidget*>(main_window.summary_list)})
            if (child) {
                child->setGeometry(QRect(QPoint(0, 0), main_window.client_size));
                child->raise();
            }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton && main_window.summary_list)
            dispatch_command(CMD_DELETE);
        else
            QWidget::mousePressEvent(event);
    }
};

// Lines of the summary list: char_height + 2 high. They are as wide as
// their text, so the scroll bar only comes for lines wider than the list.
class SummaryLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), main_window.char_height + 2);
    }

    // The line's characters stand on the grid of the fixed-pitch font, each
    // on the columns the summary line counted for it (a wide one on two): a
    // glyph that comes from another font (East Asian text, say) is seldom
    // exactly one or two columns wide, and the columns after it would drift.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = item.text;
        item.text.clear();
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
        const QFontMetricsF metrics(item.font);
        const qreal column = metrics.horizontalAdvance(QLatin1Char('M'));
        const QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(
            group, item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
        // A line of ASCII characters the font draws a column wide each (most
        // lines): drawn whole.
        if (fits_whole(text, item.font, column)) {
            painter->drawText(QPointF(area.left(), baseline), text);
            painter->restore();
            return;
        }
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
        int at = 0;
        int columns = 0;  // before the run
        QString run;      // characters of the font's own width, drawn together
        auto flush = [&] {
            painter->drawText(QPointF(area.left() + columns * column, baseline), run);
            columns += static_cast<int>(run.size());
            run.clear();
        };
        for (int next = clusters.toNextBoundary(); next != -1; next = clusters.toNextBoundary()) {
            const QString cluster = text.mid(at, next - at);
            at = next;
            // The columns the summary line gave it, whatever the glyph's width.
            const bool ascii = cluster.size() == 1 && cluster[0].unicode() < 0x80;
            const int width = ascii ? 1 : static_cast<int>(text_columns(encode_mail_text(cluster)));
            if (cluster.size() == 1 && width == 1 && qAbs(metrics.horizontalAdvance(cluster) - column) < 0.5) {
                run += cluster;
                continue;
            }
            flush();
            painter->drawText(QPointF(area.left() + columns * column, baseline), cluster);
            columns += width;
        }
        flush();
        painter->restore();
    }

private:
    // Whether each character of text is ASCII and a column wide in font;
    // the widths of the 128 are measured once per font.
    bool fits_whole(const QString& text, const QFont& font, qreal column) const
    {
        if (font != ascii_font_) {
            ascii_font_ = font;
            const QFontMetricsF metrics(font);
            for (int c = 0; c < 128; ++c)
                ascii_fits_[static_cast<size_t>(c)] =
                    c >= 0x20 && c < 0x7F && qAbs(metrics.horizontalAdvance(QChar(c)) - column) < 0.5;
        }
        for (QChar c : text)
            if (c.unicode() >= 0x80 || !ascii_fits_[c.unicode()])
                return false;
        return true;
    }
    mutable QFont ascii_font_;
    mutable std::array<bool, 128> ascii_fits_ {};
};

// The message view. A line break the user makes is a line end: Shift+Enter
// and pasted line or paragraph separators begin a new line, as Enter does,
// rather than break the line inside it.
class MessageView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::InsertLineSeparator) && !isReadOnly()) {
            textCursor().insertBlock();
            ensureCursorVisible();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->hasText() ? source->text() : QString();
        if (!text.contains(QChar::LineSeparator) && !text.contains(QChar::ParagraphSeparator)) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();  // one paste, one undo
        cursor.insertText(text);
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
    }
};

void choose_text_font()
{
    end_font_warm_up();
    main_window.text_font = fixed_pitch_font();
    QFontMetrics metrics(main_window.text_font);
    main_window.char_width = metrics.averageCharWidth();
    main_window.char_height = metrics.height();
}

void place_child(QWidget* child)
{
    child->setGeometry(QRect(QPoint(0, 0), main_window.client_size));
    child->show();
    child->raise();
}

}  // namespace

// The operation behind the box or dialog still has the mailbox in hand.
bool modal_in_progress()
{
    return main_window.closing.modal_depth > 0 || QApplication::activeModalWidget() != nullptr;
}

QObject* posted_work_receiver()
{
    if (main_window.main_client)
        return main_window.main_client;
    return QCoreApplication::instance();
}

void save_arguments(int argc, char** argv)
{
    main_window.argument_count = argc;
    main_window.argument_vector = argv;
}

int saved_argc() { return main_window.argument_count; }
char** saved_argv() { return main_window.argument_vector; }

void create_main_window(QtWindowSystem& seam)
{
    Q_INIT_RESOURCE(main_window);
    set_window_system(&seam);

    main_window.main_frame = new MainFrame;
    main_window.main_client = new MainClient;
    main_window.main_frame->setCentralWidget(main_window.main_client);
    main_window.main_menu = main_window.main_frame->menuBar();
    main_window.main_menu->setObjectName(QStringLiteral("main_menu"));

    choose_text_font();
    main_window.normal_icon = QIcon(QStringLiteral(":/main_window/normal_icon.xpm"));
    main_window.new_mail_icon = QIcon(QStringLiteral(":/main_window/new_mail_icon.xpm"));
    main_window.main_frame->setWindowIcon(main_window.normal_icon);
    set_frame_title({});

    create_main_menu();
    install_accelerators();

    main_window.new_mail_timer = new QTimer(main_window.main_client);
    main_window.new_mail_timer->setInterval(NEW_MAIL_PERIOD_MS);
    QObject::connect(main_window.new_mail_timer, &QTimer::timeout, main_window.main_client,
                     [] { new_mail_timer_tick(); });
    start_new_mail_timer();
}

void size_main_window()
{
    const QSize wanted(80 * main_window.char_width, 25 * main_window.char_height);
    main_window.main_frame->layout()->activate();
    QSize extra = main_window.main_frame->sizeHint() - main_window.main_client->sizeHint();
    main_window.main_frame->resize(wanted + extra);
    main_window.main_frame->show();
    // The menu bar may take another height once it knows its width.
    if (main_window.main_client->size() != wanted)
        main_window.main_frame->resize(main_window.main_frame->size() + wanted - main_window.main_client->size());
    main_window.client_size = main_window.main_client->size();
}

void post_start_up_request()
{
    QMetaObject::invokeMethod(main_window.main_client, [] { start_up_request(); }, Qt::QueuedConnection);
}

void reset_main_window_state()
{
    MainWindowState& state = main_window;
    QMainWindow* frame = state.main_frame;
    QObject* filter = state.accelerator_filter.data();
    MainWindowState fresh;
    fresh.argument_count = state.argument_count;
    fresh.argument_vector = state.argument_vector;
    // Cleared before the windows go: whatever runs as they are destroyed
    // finds no window, as after a null handle.
    state = std::move(fresh);
    delete frame;  // its children go with it
    delete filter;
}

void destroy_main_window()
{
    reset_main_window_state();
    set_window_system(nullptr);
}

void create_summary_list()
{
    destroy_summary_list();
    main_window.summary_list = new SummaryList(main_window.main_client);
    main_window.summary_list->setObjectName(QStringLiteral("summary_list"));
    main_window.summary_list->setAccessibleName(QStringLiteral("Messages"));
    main_window.summary_list->setFont(main_window.text_font);
    main_window.summary_list->setItemDelegate(new SummaryLineDelegate(main_window.summary_list));
    main_window.summary_list->setUniformItemSizes(true);
    main_window.summary_list->setTextElideMode(Qt::ElideNone);
    main_window.summary_list->setSelectionMode(QAbstractItemView::SingleSelection);
    main_window.summary_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    main_window.summary_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QObject::connect(main_window.summary_list->selectionModel(), &QItemSelectionModel::selectionChanged,
                     main_window.summary_list, [] { list_selected_notification(); });
    QObject::connect(main_window.summary_list, &QAbstractItemView::activated, main_window.summary_list, [] {
        QMetaObject::invokeMethod(main_window.main_client, [] { list_entered_notification(); }, Qt::QueuedConnection);
    });
    install_list_mouse_filter(main_window.summary_list->viewport());
    place_child(main_window.summary_list);
}

void create_message_view()
{
    destroy_message_view();
    main_window.message_view = new MessageView(main_window.main_client);
    main_window.message_view->setObjectName(QStringLiteral("message_view"));
    main_window.message_view->setAccessibleName(QStringLiteral("Message"));
    main_window.message_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    main_window.message_view->setFrameShape(QFrame::StyledPanel);
    // Always there, so the wrap width does not change as the text grows.
    main_window.message_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    main_window.message_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its standard menu would name keys that act as commands here.
    main_window.message_view->setContextMenuPolicy(Qt::NoContextMenu);
    main_window.message_view->setFont(main_window.text_font);
    main_window.message_view->document()->setDefaultFont(main_window.text_font);
    place_child(main_window.message_view);
}

void destroy_summary_list()
{
    delete main_window.summary_list;
    main_window.summary_list = nullptr;
}

void destroy_message_view()
{
    delete main_window.message_view;
    main_window.message_view = nullptr;
}

void start_up_request()
{
    create_summary_list();
    set_view_items(MainView::list_at_start_up);
    main_window.summary_list->setFocus();
    start_up(main_window.argument_count, main_window.argument_vector);
    set_frame_title(mailbox_state.mailbox_name);
}

void set_frame_title(const std::string& title)
{
    if (!main_window.main_frame)
        return;
    // An empty title is shown as the program's name by the window system:
    // a blank stands for none.
    main_window.main_frame->setWindowTitle(title.empty() ? QStringLiteral(" ") : decode_mail_text(title));
}

void new_mail_timer_tick()
{
    // The next tick looks again.
    if (modal_in_progress())
        return;
    if (main_window.network_link_round)
        main_window.network_link_round();
    // Taken in as an announcement would be, its lines listed at once: the
    // poll also runs while the window is shown, where no rebuild follows.
    take_in_and_tell(take_in_unannounced_mail);
}

bool new_mail_timer_active() { return main_window.new_mail_timer && main_window.new_mail_timer->isActive(); }

void start_new_mail_timer()
{
    if (main_window.new_mail_timer)
        main_window.new_mail_timer->start();
}

void stop_new_mail_timer()
{
    if (main_window.new_mail_timer)
        main_window.new_mail_timer->stop();
}

namespace {

void post_quit()
{
    main_window.closing.phase = ClosingPhase::quit_posted;
    QCoreApplication::quit();
}

// Who asks for the end decides what is asked on the way.
enum class EndAsker { user, network_program, end_signal };

// A rewrite that failed: asked whether to end without it, or the end anyway.
enum class IfNotWrittenBack { ask, end_anyway };

// The marks written back, then the end. False when the rewrite failed and
// the user keeps the program open.
bool close_and_quit(IfNotWrittenBack if_not)
{
    if (close_mailbox() != 0 && mailbox_open()) {
        // Not written back (the failure has been told): ending now would
        // leave the file as the failure left it and drop the marks.
        if (if_not == IfNotWrittenBack::ask &&
            show_message(STR_QUIT_WITHOUT_WRITING, MB_YESNO | MB_ICONQUESTION) != MBID_YES)
            return false;
        close_working_copy();
    }
    post_quit();
    return true;
}

// The user closes while new mail waits: OK reads the mailbox again and
// stays, Cancel ends without writing anything back.
bool close_with_new_mail()
{
    const int answer = show_message(STR_NEW_MAIL_ARRIVED, MB_OKCANCEL | MB_ICONEXCLAMATION);
    // A signal answered the box, not the user: the closing it holds back
    // takes the new mail in and writes the marks back.
    if (main_window.closing.phase == ClosingPhase::ending_on_signal)
        return false;
    if (answer == MBID_OK) {
        reload_mailbox();
        return false;
    }
    close_working_copy();  // nothing of this run is written back
    post_quit();
    return true;
}

// The one path of every closing: true when the program ends, false when it
// stays open.
bool close_program(EndAsker asker)
{
    const bool by_user = asker == EndAsker::user;
    const bool by_signal = asker == EndAsker::end_signal;
    // The operation behind a box still has the mailbox in hand. A signal's
    // closing is run only once the boxes are answered.
    if (modal_in_progress())
        return false;
    // Ended already: only the user's own close goes through again, so that
    // the frame closes with it.
    if (!by_user && main_window.closing.phase == ClosingPhase::quit_posted)
        return false;
    // Typed text is not thrown away unasked, whoever asks for the end; a
    // signal asks nothing, and its draft is in dead.letter already.
    if (!by_signal && !draft_may_go())
        return false;
    // Only the user is asked about new mail: for the others the rewrite
    // takes it in before it writes the marks back.
    if (by_user && mailbox_changed() == 1)
        return close_with_new_mail();
    return close_and_quit(by_signal ? IfNotWrittenBack::end_anyway : IfNotWrittenBack::ask);
}

// While the program ends on a signal nobody may be there to answer: every
// box goes to standard error with its most cautious answer. Requests still
// reach the client, so the link says goodbye.
class EndingWindowSystem final : public ConsoleWindowSystem {
public:
    EndingWindowSystem() : ConsoleWindowSystem("tovik") {}

    void post_client_request(int request, std::string_view text) override
    {
        if (const auto& installed = main_window.closing.console_boxes)
            installed->previous().post_client_request(request, text);
    }
};

EndingWindowSystem ending_seam;
QSocketNotifier* end_signal_notifier = nullptr;
int end_signal_fd = -1;

void end_on_signal()
{
    ClosingState& closing = main_window.closing;
    closing.phase = ClosingPhase::ending_on_signal;
    if (view_edited()) {
        const std::string draft = encode_mail_text(main_window.message_view->toPlainText());
        if (keep_dead_letter(draft) == 0)
            main_window.message_view->document()->setModified(false);
        else
            std::fprintf(stderr, "tovik: the draft could not be kept in %s\n", dead_letter_path().c_str());
    }
    closing.console_boxes = std::make_unique<ScopedWindowSystem>(ending_seam);
    run_when_answered([] {
        if (close_program(EndAsker::end_signal))
            main_window.closing.console_boxes.reset();  // boxes reach the user again
    });
    // A box or dialog open holds the closing back: it gets its cautious
    // answer, and what it belongs to goes on without asking more.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
}

void end_signal_arrived(int signal)
{
    // A logout sends SIGTERM and SIGHUP together: only the same signal
    // again is the user insisting.
    const bool again = !main_window.closing.signals_taken.insert(signal).second;
    switch (main_window.closing.phase) {
    case ClosingPhase::running:
        end_on_signal();
        break;
    case ClosingPhase::ending_on_signal:
        // The user insists while the closing is held back. Never during the
        // rewrite: that runs on this thread, outside any event.
        if (again)
            end_by_signal(signal);
        break;
    case ClosingPhase::quit_posted:
        break;  // closed already: what the user chose about the draft stands
    }
}

}  // namespace

void watch_end_signals()
{
    if (end_signal_notifier)
        return;
    end_signal_fd = catch_end_signals();
    if (end_signal_fd < 0)
        return;
    end_signal_notifier = new QSocketNotifier(end_signal_fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(end_signal_notifier, &QSocketNotifier::activated, end_signal_notifier, [] {
        while (int signal = take_end_signal(end_signal_fd))
            end_signal_arrived(signal);
    });
}

void stop_watching_end_signals()
{
    delete end_signal_notifier;
    end_signal_notifier = nullptr;
    release_end_signals();
    end_signal_fd = -1;
}

bool close_requested() { return close_program(EndAsker::user); }

bool close_on_request() { return close_program(EndAsker::network_program); }

bool quit_posted() { return main_window.closing.phase == ClosingPhase::quit_posted; }
