#pragma once
// A window system for tests: it records every box, list and view operation,
// keeps a simulated summary list and message view, and answers boxes and
// dialogs from a script (scripted_answers.h). Its list and view keep the
// contract of platform/window_system.h as the Qt side does; the UI tests'
// contract suite runs both. Positions count bytes, which are characters for
// the ASCII text core tests show.

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_system.h"
#include "scripted_answers.h"

class FakeWindowSystem : public WindowSystem, public ScriptedAnswers {
public:
    // --- message boxes: boxes and box_answers of the script -------------------
    int beeps = 0;
    std::deque<WindowErrorInfo> error_records;

    // --- the summary list ----------------------------------------------------
    bool list_present = true;
    std::vector<std::string> list_lines;
    int list_selected = -1;
    bool list_updating = true;
    std::vector<std::string> list_log;  // "delete_all", "update off", "insert", "select 3", ...

    // Work for after the list's next drawing: run at once, unless held here
    // until the test draws the list (draw_list).
    bool hold_list_drawn = false;
    std::vector<std::function<void()>> list_drawn_work;
    void draw_list();

    // --- the message view ----------------------------------------------------
    bool view_present = false;
    std::string view_text;  // LF line ends
    long selection_anchor = 0;
    long selection_cursor = 0;
    bool view_is_changed = false;
    bool view_is_read_only = false;
    bool view_updating = true;
    bool view_refreshing = true;
    std::vector<long> import_sizes;  // the size of every import, in order
    // Characters a row of the view holds (0: rows of any length), for the
    // quoting; rows break after a blank, else where they are full.
    size_t view_columns = 0;
    // The export in the editor's interchange format; without it view_text
    // with CR LF for every LF.
    std::optional<std::string> export_override;

    // --- dialogs: dialog_answers, dialogs and dialog_fields of the script ----

    // --- requests posted to the main window ------------------------------------
    std::vector<std::pair<int, std::string>> requests;

    // --- the main window's side of the network link ----------------------------
    std::vector<bool> network_link_log;  // every set_network_link, in order
    int new_mail_icons = 0;              // show_new_mail_icon calls
    int closes_without_question = 0;

    // WindowSystem
    int message_box(const MessageBoxRequest& box) override { return answer_box(box); }
    void beep() override { ++beeps; }
    std::optional<WindowErrorInfo> take_error_info() override;
    bool list_exists() override { return list_present; }
    void list_delete_all() override;
    void list_enable_update(bool on) override;
    void list_insert_end(std::string_view text) override;
    void list_select(int position) override;
    int list_selection() override { return list_present ? list_selected : -1; }
    int list_count() override { return list_present ? static_cast<int>(list_lines.size()) : 0; }
    std::string list_item_text(int position) override;
    void list_set_item_text(int position, std::string_view text) override;
    void after_list_drawn(std::function<void()> work) override;
    bool view_exists() override { return view_present; }
    void view_enable_update(bool on) override { view_updating = on; }
    void view_enable_refresh(bool on) override { view_refreshing = on; }
    long view_text_length() override;
    void view_set_selection(long anchor, long cursor) override;
    void view_clear_selection() override;
    long view_import(long position, std::string_view bytes) override;
    void view_insert(std::string_view text) override;
    bool view_changed() override { return view_present && view_is_changed; }
    void view_set_changed(bool changed) override;
    void view_set_read_only(bool read_only) override;
    long view_line_from_char(long position) override;
    void view_quote_lines(std::string_view prefix, long lines) override;
    long view_char_from_line(long line) override;
    long view_export_length() override;
    long view_export(long& position, char* buffer, long size) override;
    int run_dialog(DialogId dialog_id, DialogFields& fields) override { return answer_dialog(dialog_id, fields); }
    void post_client_request(int request, std::string_view text) override;
    void set_network_link(bool linked) override { network_link_log.push_back(linked); }
    void show_new_mail_icon() override { ++new_mail_icons; }
    void close_without_question() override { ++closes_without_question; }

private:
    std::string exported() const;
};
