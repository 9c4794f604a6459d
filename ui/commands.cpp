// Menu 1, accelerator table 1, the dispatch of every command, the list,
// read and compose views, the summary list's notifications and the Edit
// submenu's states.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <deque>
#include <map>

#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "ui/dialog_about.h"
#include "ui/dialog_configure.h"
#include "ui/dialog_find.h"
#include "ui/dialog_mail_queue.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/summary_list.h"
#include "ui/menu_resource.h"
#include "ui/print.h"
#include "platform/message_box.h"

namespace {

// Posted work that finds a box or dialog open is held back until the answer
// is in: run inside the box's own loop it could destroy the box's owner or
// the view an operation is still reading.

// Up to the next box, if the work opens one; the box's closing runs the rest.
void run_held_back()
{
    std::deque<std::function<void()>>& held_back = main_window.closing.held_back;
    while (!held_back.empty() && !modal_in_progress()) {
        std::function<void()> work = std::move(held_back.front());
        held_back.pop_front();
        work();
    }
}

// After the current event: the operation that asked may still be running.
void post_held_back_run()
{
    QMetaObject::invokeMethod(posted_work_receiver(), [] { run_held_back(); }, Qt::QueuedConnection);
}

void run_posted(std::function<void()> work)
{
    const bool modal = modal_in_progress();
    if (!modal && main_window.closing.held_back.empty()) {
        work();
        return;
    }
    // After what was held back before it.
    main_window.closing.held_back.push_back(std::move(work));
    if (!modal)
        post_held_back_run();
}

// --- Keys ------------------------------------------------------------------
// The table's keys act before the control with the focus sees them, in
// every view, as the old window system translated them in its queue.

// Delete typed where the user writes (a draft, a reply) deletes a
// character; in the read view it deletes the message, as in the list.
bool user_writes_in_view()
{
    return main_window.shown_view == MainView::compose || main_window.shown_view == MainView::reply;
}

bool is_edit_item(int id)
{
    auto it = main_window.item_submenu.find(id);
    return it != main_window.item_submenu.end() && it->second == CMD_EDIT;
}

class AcceleratorFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !main_window.main_frame || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != main_window.main_frame)
            return false;  // a dialog or a popup menu has its own keys
        auto* key = static_cast<QKeyEvent*>(event);
        std::optional<int> command = match_accelerator(accelerator_resource(), key->key(), key->modifiers());
        if (!command)
            return false;
        // Delete typed into a draft deletes a character, not a message
        // (Ctrl+D still deletes the message).
        if (*command == CMD_DELETE && key->key() == Qt::Key_Delete && main_window.message_view &&
            user_writes_in_view() &&
            (widget == main_window.message_view || main_window.message_view->isAncestorOf(widget)))
            return false;
        if (is_edit_item(*command))
            update_edit_menu();  // as if the submenu were opened
        if (main_window.menu_items.count(*command) && !item_enabled(*command))
            return true;  // the key of a disabled item does nothing
        post_command(*command);
        return true;
    }
};

// The right button on the list deletes the message under the pointer: its
// line is selected first, so the message marked is the one clicked.
class ListMouseFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            return false;
        if (event->type() == QEvent::MouseButtonPress && main_window.summary_list) {
            const QModelIndex line = main_window.summary_list->indexAt(mouse->position().toPoint());
            if (line.isValid())
                main_window.summary_list->setCurrentRow(line.row());
            dispatch_command(CMD_DELETE);
        }
        return true;
    }
};

// --- The three views ----------------------------------------------------------

void compose_command()
{
    release_addressing();
    set_view_items(MainView::compose);
    if (!draft_may_go())
        return;  // the draft stays, the addressing and the items as changed
    destroy_message_view();
    destroy_summary_list();
    main_window.text_edited = 0;
    create_message_view();
    main_window.message_view->setFocus();
    main_window.message_view->document()->setModified(false);
}

void list_command()
{
    if (!draft_may_go())
        return;
    main_window.text_edited = 0;
    destroy_message_view();
    create_summary_list();
    build_summary_list();
    main_window.summary_list->setFocus();
    set_view_items(MainView::list);
}

void mail_command()
{
    if (!main_window.message_view)
        return;
    // A message that was not queued stays in the view as it was typed.
    if (send_draft() != 0)
        return;
    main_window.text_edited = 0;
    if (main_window.message_view)
        main_window.message_view->document()->setModified(false);
    dispatch_command(CMD_LIST);
}

// The dialog switches and sets the title itself, and only when the switch
// worked: a failed switch may have changed mailbox_name already.
void open_mailbox_command()
{
    DialogFields fields;
    if (window_system().run_dialog(DLG_OPEN_MAILBOX, fields) != 1)
        return;
    // The message left in the read view belongs to the mailbox gone, and
    // the commands on it would reach the new one's current message.
    if (main_window.message_view && main_window.shown_view == MainView::read)
        list_command();
    // A switch that opened nothing leaves the old mailbox's lines as marks
    // on nothing: the list is built again, empty.
    else if (main_window.summary_list && !mailbox_state.working_copy)
        build_summary_list();
}

void file_save_command()
{
    // The reading has set recorded_size where it stopped. The file's size
    // now would count mail delivered since the lock was let go, which
    // would then never be taken in.
    reload_mailbox();
}

void select_all_command()
{
    WindowSystem& ws = window_system();
    long length = ws.view_text_length();
    if (length != 0)
        ws.view_set_selection(0, length);
}

}  // namespace

// --- Menu and keys -------------------------------------------------------------

void create_main_menu()
{
    main_window.menu_items.clear();
    main_window.submenus.clear();
    main_window.item_submenu.clear();
    QMenu* current = nullptr;
    int current_id = 0;
    for (const MenuRow& row : menu_resource()) {
        switch (row.kind) {
        case MenuRow::submenu:
            current = main_window.main_menu->addMenu(qt_menu_text(row.text));
            current_id = row.id;
            current->setObjectName(QStringLiteral("menu_%1").arg(row.id));
            main_window.submenus[row.id] = current;
            if (row.id == CMD_EDIT)
                QObject::connect(current, &QMenu::aboutToShow, current, [] { update_edit_menu(); });
            break;
        case MenuRow::separator:
            if (current)
                current->addSeparator();
            break;
        case MenuRow::item: {
            if (!current)
                break;
            QAction* action = current->addAction(qt_menu_text(row.text));
            action->setObjectName(QStringLiteral("item_%1").arg(row.id));
            action->setData(row.id);
            action->setEnabled(!row.disabled);
            const int id = row.id;
            QObject::connect(action, &QAction::triggered, action, [id] { post_command(id); });
            main_window.menu_items[id] = action;
            main_window.item_submenu[id] = current_id;
            break;
        }
        }
    }
}

void install_accelerators()
{
    if (main_window.accelerator_filter)
        return;
    auto* filter = new AcceleratorFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    main_window.accelerator_filter = filter;
}

QAction* menu_item(int id)
{
    auto it = main_window.menu_items.find(id);
    return it == main_window.menu_items.end() ? nullptr : it->second;
}

void set_item_enabled(int id, bool enabled)
{
    if (QAction* action = menu_item(id))
        action->setEnabled(enabled);
}

bool item_enabled(int id)
{
    QAction* action = menu_item(id);
    return action && action->isEnabled();
}

namespace {

// The items a view enables and disables as it is entered. The list at
// start-up touches only View and Unread: the others start disabled or keep
// their resource state.
struct ViewItems {
    MainView view;
    std::vector<int> enabled;
    std::vector<int> disabled;
};

const ViewItems view_items[] = {
    {MainView::list_at_start_up, {CMD_VIEW, CMD_UNREAD}, {}},
    {MainView::list, {CMD_VIEW, CMD_UNREAD}, {CMD_REPLY, CMD_LIST, CMD_ADDRESS}},
    {MainView::read, {CMD_LIST, CMD_REPLY}, {CMD_VIEW, CMD_UNREAD}},
    {MainView::compose, {CMD_LIST, CMD_ADDRESS}, {CMD_VIEW, CMD_UNREAD}},
    {MainView::reply, {CMD_ADDRESS}, {}},
};

}  // namespace

void set_view_items(MainView view)
{
    main_window.shown_view = view == MainView::list_at_start_up ? MainView::list : view;
    for (const ViewItems& row : view_items) {
        if (row.view != view)
            continue;
        for (int id : row.disabled)
            set_item_enabled(id, false);
        for (int id : row.enabled)
            set_item_enabled(id, true);
    }
}

bool view_edited() { return main_window.message_view && main_window.message_view->document()->isModified(); }

bool draft_may_go()
{
    if (!main_window.message_view)
        return true;
    main_window.text_edited = view_edited();
    return !main_window.text_edited ||
           show_message(STR_ABORT_CURRENT_EMAIL, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == MBID_YES;
}

void update_edit_menu()
{
    const bool view = main_window.message_view != nullptr;
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const long length = view ? main_window.message_view->document()->characterCount() - 1 : 0;
    const bool selection = view && main_window.message_view->textCursor().hasSelection();
    set_item_enabled(CMD_PASTE, view && clip && clip->hasText());
    set_item_enabled(CMD_FIND, view && length != 0);
    set_item_enabled(CMD_SELECT_ALL, view && length != 0);
    set_item_enabled(CMD_COPY, selection);
    set_item_enabled(CMD_CUT, selection);
    set_item_enabled(CMD_UNDO, view && main_window.message_view->document()->isUndoAvailable());
}

void set_client_request_handler(int request, std::function<void(const std::string&)> handler)
{
    if (handler)
        main_window.request_handlers[request] = std::move(handler);
    else
        main_window.request_handlers.erase(request);
}

void handle_client_request(int request, const std::string& text)
{
    auto it = main_window.request_handlers.find(request);
    if (it != main_window.request_handlers.end())
        it->second(text);
}

void run_when_answered(std::function<void()> work)
{
    run_posted(std::move(work));
}

ModalScope::ModalScope() { ++main_window.closing.modal_depth; }

ModalScope::~ModalScope()
{
    ClosingState& closing = main_window.closing;
    // A window made anew while the box was open counts from nothing.
    if (closing.modal_depth > 0)
        --closing.modal_depth;
    if (closing.modal_depth == 0 && !closing.held_back.empty())
        post_held_back_run();
}

void post_command(int id)
{
    QObject* receiver = posted_work_receiver();
    QMetaObject::invokeMethod(
        receiver, [id] { run_posted([id] { dispatch_command(id); }); }, Qt::QueuedConnection);
}

// --- Dispatch --------------------------------------------------------------------

namespace {

// The Edit commands go to the view whether or not it exists.
void edit_view(void (QPlainTextEdit::*edit)())
{
    if (main_window.message_view)
        (main_window.message_view->*edit)();
}

void step_message(int (*show)())
{
    if (!main_window.message_view)
        return;
    main_window.shown_view = MainView::read;  // another message shown, no longer a draft
    show();
}

int current_number() { return mailbox_state.current_message; }

struct BuiltInCommand {
    int id;
    void (*run)();
};

// Ids not here do nothing, unless a subsystem registers them (Link comes
// with its own work).
constexpr BuiltInCommand built_in_table[] = {
    {CMD_OPEN, open_mailbox_command},
    {CMD_FILE_SAVE, file_save_command},
    {CMD_PRINTER_SETUP, printer_setup_command},
    {CMD_CONFIGURE, [] { run_configure_dialog(main_window.main_client); }},
    {CMD_UNDO, [] { edit_view(&QPlainTextEdit::undo); }},
    {CMD_CUT, [] { edit_view(&QPlainTextEdit::cut); }},
    {CMD_COPY, [] { edit_view(&QPlainTextEdit::copy); }},
    {CMD_PASTE, [] { edit_view(&QPlainTextEdit::paste); }},
    {CMD_FIND, [] { open_find_dialog(main_window.main_client); }},
    {CMD_SELECT_ALL, select_all_command},
    {CMD_VIEW,
     [] { QMetaObject::invokeMethod(main_window.main_client, [] { list_entered_notification(); }, Qt::QueuedConnection); }},
    {CMD_DELETE, [] { mark_deleted(current_number()); }},  // marks the list line itself
    {CMD_SAVE, [] { save_message(); }},
    {CMD_WRITE, [] { write_message(); }},
    {CMD_FORWARD, forward_message},
    {CMD_BOUNCE, bounce_current_message},
    {CMD_UNDEL, [] { undelete_message(current_number()); }},
    {CMD_PRINT, print_command},
    {CMD_COMPOSE, compose_command},
    {CMD_REPLY,
     [] {
         const int number = current_number();
         set_view_items(MainView::reply);
         prepare_reply(number);
     }},
    {CMD_ADDRESS, [] { address_mail_dialog(); }},
    {CMD_LIST, list_command},
    {CMD_NEXT, [] { step_message(show_next_message); }},
    {CMD_PREVIOUS, [] { step_message(show_previous_message); }},
    {CMD_MAIL, mail_command},
    {CMD_UNREAD, [] { mark_unread(current_number()); }},
    {CMD_UNSENT, [] { run_mail_queue_dialog(main_window.main_client); }},
    {CMD_ABOUT, [] { run_about_dialog(main_window.main_client); }},
    {SC_CLOSE,
     [] {
         if (main_window.main_frame)
             main_window.main_frame->close();
     }},
    {CMD_HELP_FOR_HELP, [] { show_help("help"); }},
    {CMD_EXTENDED_HELP, [] { show_help({}); }},
    {CMD_KEYS_HELP, show_keys_help},
    {CMD_HELP_INDEX, [] { show_help("index"); }},
};

std::function<void()> built_in_command(int id)
{
    for (const BuiltInCommand& row : built_in_table)
        if (row.id == id)
            return row.run;
    return nullptr;
}

}  // namespace

std::map<int, std::function<void()>> built_in_commands()
{
    std::map<int, std::function<void()>> commands;
    for (const BuiltInCommand& row : built_in_table)
        commands[row.id] = row.run;
    return commands;
}

void set_command_handler(int id, std::function<void()> handler)
{
    if (!handler)
        handler = built_in_command(id);
    if (handler)
        main_window.commands[id] = std::move(handler);
    else
        main_window.commands.erase(id);
}

void dispatch_command(int id)
{
    auto it = main_window.commands.find(id);
    if (it == main_window.commands.end())
        return;
    // A copy: the operation may register another for its own id.
    const std::function<void()> run = it->second;
    run();
}

// --- The summary list's notifications -----------------------------------------------

void list_selected_notification()
{
    int position = window_system().list_selection();
    if (position < 0)
        return;  // emptied, not selected
    mailbox_state.current_message = static_cast<int16_t>(position + 1);
}

void list_entered_notification()
{
    // Posted: by the time it is handled a second one may have left the list.
    run_posted([] {
        if (main_window.summary_list)
            enter_read_view();
    });
}

void enter_read_view()
{
    set_view_items(MainView::read);
    int position = static_cast<int16_t>(window_system().list_selection());
    destroy_summary_list();
    create_message_view();
    main_window.message_view->setFocus();
    mailbox_state.current_message = position + 1;
    display_message(mailbox_state.current_message);
    main_window.text_edited = 0;
    main_window.message_view->document()->setModified(false);
}

void install_list_mouse_filter(QWidget* viewport)
{
    viewport->installEventFilter(new ListMouseFilter(viewport));
}
