#pragma once
// The one door from core code to the window system.
//
// Core code (app, mailbox, outgoing, queue) never sees a toolkit type. It asks
// for message boxes, works the summary list and the message view, opens the
// dialogs its operations need and posts requests to the main window through
// this interface. ui/ implements it once with Qt Widgets; tests install a
// recording fake with scripted answers (tests/support/fake_window_system.h).
//
// Every list and view operation does nothing (and answers 0 or empty, -1 for
// list_selection) while that window does not exist, as the old window system
// did for a null handle. tests/ui/window_system_contract_test.cpp holds the
// fake of the core tests and the Qt side to this contract.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource_ids.h"

enum class WindowId {
    none = 0,
    desktop,
    main_frame,
    main_client,
    summary_list,
    message_view,
};

// Message box styles: the buttons and the icon are all that vary.
enum : int {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_CANCEL = 0x0006,
    MB_ABORTRETRYIGNORE = 0x0003,
    MB_YESNO = 0x0004,
    MB_BUTTON_MASK = 0x000f,
    MB_ICONQUESTION = 0x0010,
    MB_ICONEXCLAMATION = 0x0020,
    MB_ICONASTERISK = 0x0030,
    MB_ICONHAND = 0x0040,
    MB_ICON_MASK = 0x00f0,
    MB_DEFBUTTON1 = 0x0000,  // the default button, the one Enter presses
    MB_DEFBUTTON2 = 0x0100,
    MB_DEFBUTTON3 = 0x0200,
    MB_DEFBUTTON_MASK = 0x0300,
    MB_ERROR = MB_ICONHAND,
    MB_WARNING = MB_ICONEXCLAMATION,
    MB_INFORMATION = MB_ICONASTERISK,
};

// Answers of a message box, as the old window system numbered them.
enum : int {
    MBID_OK = 1,
    MBID_CANCEL = 2,
    MBID_ABORT = 3,
    MBID_RETRY = 4,
    MBID_IGNORE = 5,
    MBID_YES = 6,
    MBID_NO = 7,
};

// Dialog results, also the ids of the buttons that give them.
enum : int {
    DID_OK = 1,
    DID_CANCEL = 2,
    DID_HELP = 3,  // the help button: it ends nothing
};

struct MessageBoxRequest {
    StringId string_id{};                 // 0 for boxes not from the string table
    int style = 0;
    std::optional<std::string> argument;  // the one "%s" value, when given
    std::string text;                     // the final text shown
    std::string title;
    WindowId owner = WindowId::main_client;
};

// The window system's error record of the last failed window or drawing call.
struct WindowErrorInfo {
    unsigned error_id = 0;
    std::vector<std::string> details;
};

// What a dialog shows and what it gives back. Core code fills the entry
// fields it presets and their text limits, the dialog writes back the final
// field texts; `result` carries a dialog's text result where it has one
// (the Write Destination path).
struct DialogFields {
    std::map<ControlId, std::string> text;  // control id -> text
    std::map<ControlId, int> limit;         // control id -> text limit in characters
    std::string result;

    std::string get(ControlId id) const
    {
        auto it = text.find(id);
        return it == text.end() ? std::string() : it->second;
    }
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Message boxes. Returns the button pressed (MBID_*).
    virtual int message_box(const MessageBoxRequest& box) = 0;
    // The error beep, where there is no text to show.
    virtual void beep() = 0;
    // Takes (and clears) the error record of the last failed window call.
    virtual std::optional<WindowErrorInfo> take_error_info() = 0;

    // The summary list (list positions are 0-based).
    virtual bool list_exists() = 0;
    virtual void list_delete_all() = 0;
    virtual void list_enable_update(bool on) = 0;
    virtual void list_insert_end(std::string_view text) = 0;
    // count lines at the end, the i-th of them (0-based) line(i). A list
    // that draws only the lines in sight asks for those as it draws them,
    // so line must give a line as long as the list holds it; this one puts
    // each in at once with list_insert_end, while the list exists.
    using ListLines = std::function<std::string(int)>;
    virtual void list_insert_lines(int count, const ListLines& line);
    virtual void list_select(int position) = 0;
    virtual int list_selection() = 0;  // first selected position, or -1
    virtual int list_count() = 0;
    virtual std::string list_item_text(int position) = 0;
    virtual void list_set_item_text(int position, std::string_view text) = 0;
    // Runs work once, on this thread, after the list has next been drawn,
    // or soon when it is not drawn (a window not on the screen): work that
    // may wait for the user to see the list, but not for the user. This one
    // runs it at once.
    virtual void after_list_drawn(std::function<void()> work);

    // The message view, a multi-line editor. Positions count characters of
    // the view's text, where a line end is one character; positions outside
    // the text are taken as its nearest end.
    virtual bool view_exists() = 0;
    virtual void view_enable_update(bool on) = 0;
    virtual void view_enable_refresh(bool on) = 0;
    virtual long view_text_length() = 0;
    virtual void view_set_selection(long anchor, long cursor) = 0;
    // Edits: they mark the view changed when they change its text, and a
    // read-only view takes none.
    virtual void view_clear_selection() = 0;  // deletes the selected text
    virtual void view_insert(std::string_view text) = 0;  // replaces the selection; the cursor after it
    // Inserts bytes (LF line ends) at position, also into a read-only view,
    // and marks the view changed; returns the position after them. The
    // selection keeps to its text; an end right at position stays there.
    virtual long view_import(long position, std::string_view bytes) = 0;
    virtual bool view_changed() = 0;
    virtual void view_set_changed(bool changed) = 0;
    virtual void view_set_read_only(bool read_only) = 0;
    virtual long view_line_from_char(long position) = 0;
    // Reply's quoting: puts prefix before each of the first lines lines. A
    // line that would no longer fit the view's width with the prefix is
    // first made the rows the view would wrap it into at that narrower
    // width, each a line of its own, so that every row shown (and every
    // line sent) begins with the prefix. Edits as view_insert does.
    virtual void view_quote_lines(std::string_view prefix, long lines) = 0;
    // The position of the line's first character; past the last line the
    // end of the text.
    virtual long view_char_from_line(long line) = 0;
    // Export in the editor's interchange format: CR LF for a hard line end,
    // CR CR LF where word wrapping broke the line.
    virtual long view_export_length() = 0;
    // Copies up to size bytes of the export from position on into buffer;
    // returns the number of bytes copied and advances position by it.
    virtual long view_export(long& position, char* buffer, long size) = 0;

    // Modal dialogs that core operations open (ids of the dialog templates).
    // Returns the dialog's result (for most, 1 for Ok and 0 for Cancel).
    virtual int run_dialog(DialogId dialog_id, DialogFields& fields) = 0;

    // Requests posted to the main client window, handled after the current
    // message (the advise and unadvise requests of the network link, say).
    virtual void post_client_request(int request, std::string_view text) = 0;

    // The main window's side of the network link: while linked its Link item
    // is disabled and the new-mail timer stopped, unlinked the item is
    // enabled and the timer runs.
    virtual void set_network_link(bool linked) = 0;
    // The frame's icon becomes the new-mail icon.
    virtual void show_new_mail_icon() = 0;
    // Ends the program through the main window's closing, without asking
    // about new mail (the rewrite takes it in).
    virtual void close_without_question() = 0;
};

// The most cautious button of a box style: OK, Cancel, Abort or No.
int cautious_answer(int style);

// A window system without windows: no list or view exists, every box gets
// its most cautious answer. Programs without a screen derive from it.
class SilentWindowSystem : public WindowSystem {
public:
    int message_box(const MessageBoxRequest& box) override { return cautious_answer(box.style); }
    void beep() override {}
    std::optional<WindowErrorInfo> take_error_info() override { return std::nullopt; }
    bool list_exists() override { return false; }
    void list_delete_all() override {}
    void list_enable_update(bool) override {}
    void list_insert_end(std::string_view) override {}
    void list_select(int) override {}
    int list_selection() override { return -1; }
    int list_count() override { return 0; }
    std::string list_item_text(int) override { return {}; }
    void list_set_item_text(int, std::string_view) override {}
    bool view_exists() override { return false; }
    void view_enable_update(bool) override {}
    void view_enable_refresh(bool) override {}
    long view_text_length() override { return 0; }
    void view_set_selection(long, long) override {}
    void view_clear_selection() override {}
    long view_import(long, std::string_view) override { return 0; }
    void view_insert(std::string_view) override {}
    bool view_changed() override { return false; }
    void view_set_changed(bool) override {}
    void view_set_read_only(bool) override {}
    long view_line_from_char(long) override { return 0; }
    void view_quote_lines(std::string_view, long) override {}
    long view_char_from_line(long) override { return 0; }
    long view_export_length() override { return 0; }
    long view_export(long&, char*, long) override { return 0; }
    int run_dialog(DialogId, DialogFields&) override { return 0; }
    void post_client_request(int, std::string_view) override {}
    void set_network_link(bool) override {}
    void show_new_mail_icon() override {}
    void close_without_question() override {}
};

// No windows, but someone may read standard error: every box becomes a line
// "PROGRAM: text" there and gets its most cautious answer, so nothing waits
// for a person who is not there.
class ConsoleWindowSystem : public SilentWindowSystem {
public:
    explicit ConsoleWindowSystem(const char* program) : program_(program) {}
    int message_box(const MessageBoxRequest& box) override;

private:
    const char* program_;
};

// The installed window system; a silent one until ui/ or a test installs
// its own.
WindowSystem& window_system();
void set_window_system(WindowSystem* ws);  // nullptr restores the silent one

// Installs ws for as long as it lives, then puts back the window system it
// found, unless another has been installed since (the window that went,
// say). One that ends before another made after it (a short fill while the
// program ends on a signal) hands what it found on to that one, so none is
// ever put back after its own end.
class ScopedWindowSystem {
public:
    explicit ScopedWindowSystem(WindowSystem& ws);
    ~ScopedWindowSystem();
    ScopedWindowSystem(const ScopedWindowSystem&) = delete;
    ScopedWindowSystem& operator=(const ScopedWindowSystem&) = delete;

    // The one it stands in for.
    WindowSystem& previous() const { return *previous_; }

private:
    WindowSystem* installed_;
    WindowSystem* previous_;
    ScopedWindowSystem* outer_;  // made before this one and still living
};
