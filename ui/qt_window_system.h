#pragma once
// The window-system seam on Qt Widgets: message boxes, the summary list and
// the message view of the main window, the dialogs core operations open, and
// requests posted to the main client. Boxes and dialogs are always shown;
// tests that answer them from a script derive from QtWindowSystem.

#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"

// Mail text is bytes. The views show valid UTF-8 sequences as their
// characters and any other byte as the Latin-1 character of that value, so
// 8-bit mail of the old code pages stays readable and nothing is dropped.
QString decode_mail_text(std::string_view bytes);
std::string encode_mail_text(const QString& text);

// A UTF-8 sequence cut by the end of one import piece: its bytes stand in
// the view as Latin-1 characters until the next piece continues them.
struct ImportTail {
    std::string bytes;
    QString stand_in;
    long end = -1;  // view position right after the stand-ins
    QPointer<QTextDocument> document;
};

// The view's last export, kept while its text and width stay as they were:
// a send asks for the length and then for the text piece by piece.
struct ExportCache {
    QPointer<QTextDocument> document;
    int revision = -1;
    int width = -1;
    std::string text;
};

// The seam keeps its state in main_window, so every instance (the
// program's, a test's subclass) works on the one main window alike.
class QtWindowSystem : public WindowSystem {
public:
    int message_box(const MessageBoxRequest& box) override;
    void beep() override;
    std::optional<WindowErrorInfo> take_error_info() override;

    bool list_exists() override;
    void list_delete_all() override;
    void list_enable_update(bool on) override;
    void list_insert_end(std::string_view text) override;
    void list_insert_lines(int count, const ListLines& line) override;
    void list_select(int position) override;
    int list_selection() override;
    int list_count() override;
    std::string list_item_text(int position) override;
    void list_set_item_text(int position, std::string_view text) override;
    void after_list_drawn(std::function<void()> work) override;

    bool view_exists() override;
    void view_enable_update(bool on) override;
    void view_enable_refresh(bool on) override;
    long view_text_length() override;
    void view_set_selection(long anchor, long cursor) override;
    void view_clear_selection() override;
    long view_import(long position, std::string_view bytes) override;
    void view_insert(std::string_view text) override;
    bool view_changed() override;
    void view_set_changed(bool changed) override;
    void view_set_read_only(bool read_only) override;
    long view_line_from_char(long position) override;
    void view_quote_lines(std::string_view prefix, long lines) override;
    long view_char_from_line(long line) override;
    long view_export_length() override;
    long view_export(long& position, char* buffer, long size) override;

    int run_dialog(DialogId dialog_id, DialogFields& fields) override;
    void post_client_request(int request, std::string_view text) override;

    // The network link's side of the main window (network_link.cpp).
    void set_network_link(bool linked) override;
    void show_new_mail_icon() override;
    void close_without_question() override;

    // Records a failed window or drawing call for show_window_error.
    void record_error(unsigned error_id, std::vector<std::string> details);
};

QtWindowSystem& qt_window_system();

// The view's text in the editor's interchange format: CR LF for a hard line
// end, CR CR LF where word wrapping broke the line.
class QPlainTextEdit;
std::string export_view_text(QPlainTextEdit* view);
