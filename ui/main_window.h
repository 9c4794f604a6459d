#pragma once
// The main window: the frame, its client, the one child that covers the
// client (the summary list or the message view), the new-mail timer, the
// icons, the menus and keys, and the command dispatch.
//
//   main_window.cpp     frame and client, font, icons, sizing, children,
//                       start-up request, new-mail timer, closing
//   commands.cpp        menu and accelerator resources, command dispatch,
//                       the three views, list notifications, Edit states
//   qt_window_system.*  the window-system seam on Qt
//
// Everything here runs on the main thread.

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QSize>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/resource_ids.h"
#include "platform/window_system.h"
#include "ui/qt_window_system.h"

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QObject;
class QPlainTextEdit;
class SummaryList;
class QTimer;
class QWidget;

// The views of the main window, as the menu items change on entering them;
// reply is the read view turned into a draft.
enum class MainView { list_at_start_up, list, read, compose, reply };

// How far the program has come on its way to its end. Whoever asks for it
// (the user, the network program, an end signal), the closing goes through
// these in order, never back; a new window starts running.
enum class ClosingPhase {
    running,
    ending_on_signal,  // an end signal came: the closing waits for the boxes open
    quit_posted,       // the loop has been told to end
};

// The closing and what holds it back: the boxes and dialogs open, and the
// work posted while they are.
struct ClosingState {
    ClosingPhase phase = ClosingPhase::running;
    std::set<int> signals_taken;  // end signals seen, each once
    int modal_depth = 0;          // ModalScopes living
    // Posted work that found a box or dialog open: it runs once the last
    // one has closed, in the order it was posted.
    std::deque<std::function<void()>> held_back;
    // While the program ends on a signal: every box a line on standard error.
    std::unique_ptr<ScopedWindowSystem> console_boxes;
};

// The operation of every command id the window knows itself (commands.cpp).
std::map<int, std::function<void()>> built_in_commands();

// Everything the main window keeps, one instance: the windows, the font and
// icons, the menu, the operations of commands and the handlers of requests,
// the closing with the work held back while a box is open, and the seam's own
// state. reset_main_window_state takes it back to program start.
struct MainWindowState {
    // --- windows: none until create_main_window, none again after destroy
    QMainWindow* main_frame = nullptr;
    QWidget* main_client = nullptr;
    QMenuBar* main_menu = nullptr;
    SummaryList* summary_list = nullptr;     // id 1, while the list view is shown
    QPlainTextEdit* message_view = nullptr;  // id 2, while a message or a draft is shown
    QTimer* new_mail_timer = nullptr;
    QSize client_size;
    QFont text_font;
    int char_width = 0;
    int char_height = 0;
    QIcon normal_icon;
    QIcon new_mail_icon;
    int text_edited = 0;  // the view's changed state as draft_may_go last found it
    MainView shown_view = MainView::list;  // as last entered (set_view_items)

    // --- the command line as the program received it, for start_up
    int argument_count = 0;
    char** argument_vector = nullptr;

    // --- the network link: each round of the timer tries to link, or
    // asks the linked server whether it still answers
    bool network_link_active = false;
    std::function<void()> network_link_round;

    // --- menu 1 and accelerator table 1
    std::map<int, QAction*> menu_items;  // command id -> its menu item
    std::map<int, QMenu*> submenus;      // submenu id -> the submenu
    std::map<int, int> item_submenu;     // command id -> id of its submenu
    QPointer<QObject> accelerator_filter;  // on the application

    // --- what a command id does: the built-in operations, replaced or added
    // to by the subsystems above the window; and their request handlers
    std::map<int, std::function<void()>> commands = built_in_commands();
    std::map<int, std::function<void(const std::string&)>> request_handlers;

    ClosingState closing;

    // --- the seam (qt_window_system.cpp)
    std::optional<WindowErrorInfo> window_error;  // of the last failed window call
    ImportTail import_tail;
    ExportCache export_cache;
};

extern MainWindowState main_window;

// Destroys whatever windows exist, removes the accelerators, drops every
// registered handler and held-back work: the state at program start apart
// from the saved command line. destroy_main_window and the UI tests use it.
void reset_main_window_state();

enum : int {
    SUMMARY_LIST_ID = 1,
    MESSAGE_VIEW_ID = 2,
    NEW_MAIL_PERIOD_MS = 30000,
};

// --- Program entry ---------------------------------------------------------
void save_arguments(int argc, char** argv);
int saved_argc();
char** saved_argv();
// Frame, client, menu, keys, font, icons, timer. Installs seam as the window
// system until destroy_main_window: the program passes qt_window_system().
// Handlers are registered after it and live as long as the window.
void create_main_window(QtWindowSystem& seam);
// Sizes the client to 80 x 25 characters of text_font and shows the frame.
void size_main_window();
void post_start_up_request();
void destroy_main_window();

// --- Handlers of the client ------------------------------------------------
void create_summary_list();
void create_message_view();
void destroy_summary_list();
void destroy_message_view();
void start_up_request();     // creates the list, runs start_up, sets the title
void new_mail_timer_tick();  // mailbox_changed, absorb_new_mail, the icon, the new lines
void set_frame_title(const std::string& title);
bool new_mail_timer_active();
void start_new_mail_timer();
void stop_new_mail_timer();
// The closing, one path whoever asks for it: true when the program ends,
// false when it stays open. The user's (Exit, F3, the frame's Close) asks
// about an edited text in the view, then about new mail.
bool close_requested();
// Closing that another program asks for: no question about new mail, the
// marks written back; an edited text in the view is asked about first.
bool close_on_request();
bool quit_posted();  // the loop has been told to end
// SIGTERM, SIGHUP and SIGINT end the program through the closing, asking
// nothing: a draft in the view goes to dead.letter first. The same signal
// again while the closing is held back ends the process at once.
void watch_end_signals();
void stop_watching_end_signals();  // tests
// A box or dialog is waiting for its answer.
bool modal_in_progress();
// A box or dialog that the program runs, open while this lives: work posted
// meanwhile is held back, and runs once the last one has closed. Every
// modal exec of the program stands inside one.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};
// Where work is posted: the client, or the application while there is none.
QObject* posted_work_receiver();

// --- Commands (commands.cpp) -----------------------------------------------
void create_main_menu();     // menu 1 into main_menu
void install_accelerators(); // accelerator table 1 on the frame
void dispatch_command(int id);
void post_command(int id);   // handled after the current event
// Runs work now, or, while a box or dialog waits for its answer, once it is
// answered and after the work held back before it.
void run_when_answered(std::function<void()> work);
QAction* menu_item(int id);
void set_item_enabled(int id, bool enabled);
bool item_enabled(int id);
void update_edit_menu();     // the Edit submenu's states as it opens
// The menu items a view changes as it is entered.
void set_view_items(MainView view);
// The view holds text changed since it was filled: a draft, say.
bool view_edited();
// May the view's text go? The one question before anything drops a draft
// (Compose, List, every closing that asks): true when the view holds no
// edited text, or "Abort Current E-Mail?" is answered Yes; No, the
// default, keeps it. Notes what it found in text_edited.
bool draft_may_go();
// Commands whose operations come with later work register here, in the one
// table dispatch_command reads; a handler replaces the built-in operation,
// nullptr puts it back (or leaves the id doing nothing).
void set_command_handler(int id, std::function<void()> handler);
// Requests posted to the client through the seam.
void set_client_request_handler(int request, std::function<void(const std::string&)> handler);
void handle_client_request(int request, const std::string& text);

// List notifications.
void list_selected_notification();   // LN_SELECT
void list_entered_notification();    // LN_ENTER: into the read view
void enter_read_view();
void install_list_mouse_filter(QWidget* viewport);  // the right button deletes
