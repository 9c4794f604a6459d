// The contract of every list and view operation of platform/window_system.h,
// run against the core tests' fake and the program's Qt seam alike, so that
// what core tests see is what the program does.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "dialog_test_support.h"
#include "support/core_test.h"
#include "support/fake_window_system.h"
#include "ui/main_window.h"
#include "ui/qt_window_system.h"

namespace {

// The fake with its windows shown and removed as the main window's are.
class FakeSide {
public:
    FakeSide() { ws.list_present = false; }
    void show_list()
    {
        remove_windows();
        ws.list_present = true;
        ws.list_lines.clear();
        ws.list_selected = -1;
    }
    void show_view()
    {
        remove_windows();
        ws.view_present = true;
        ws.view_text.clear();
        ws.selection_anchor = ws.selection_cursor = 0;
        ws.view_is_changed = ws.view_is_read_only = false;
    }
    void remove_windows() { ws.list_present = ws.view_present = false; }
    void record_error(unsigned id, std::vector<std::string> details)
    {
        ws.error_records.push_back({id, std::move(details)});
    }

    FakeWindowSystem ws;
};

// The program's seam on a real main window, 80 by 25 characters, so no
// line of these texts is wrapped.
class QtSide {
public:
    QtSide()
    {
        ensure_application();
        create_main_window(ws);
        size_main_window();
    }
    ~QtSide() { destroy_main_window(); }
    void show_list()
    {
        remove_windows();
        create_summary_list();
    }
    void show_view()
    {
        remove_windows();
        create_message_view();
    }
    void remove_windows()
    {
        destroy_message_view();
        destroy_summary_list();
    }
    void record_error(unsigned id, std::vector<std::string> details) { ws.record_error(id, std::move(details)); }

    QtWindowSystem& ws = qt_window_system();
};

template <class Side>
class WindowSystemContract : public ::testing::Test {
protected:
    void TearDown() override { reset_all_records(); }  // selecting a line names a current message

    // The view's whole text as export gives it, CR LF line ends.
    std::string exported()
    {
        std::string out(static_cast<size_t>(side.ws.view_export_length()), '\0');
        long position = 0;
        long got = side.ws.view_export(position, out.data(), static_cast<long>(out.size()));
        EXPECT_EQ(got, static_cast<long>(out.size()));
        EXPECT_EQ(position, got);
        return out;
    }
    void expect_view(const std::string& lf_text)
    {
        SCOPED_TRACE("the view holding \"" + lf_text + "\"");
        EXPECT_EQ(exported(), crlf(lf_text));
        EXPECT_EQ(side.ws.view_text_length(), static_cast<long>(lf_text.size()));
    }
    // Shows a view holding lf_text, unchanged, the cursor at 0.
    void show_view_with(const std::string& lf_text)
    {
        side.show_view();
        side.ws.view_import(0, lf_text);
        side.ws.view_set_changed(false);
        side.ws.view_set_selection(0, 0);
    }

    Side side;
};

using Sides = ::testing::Types<FakeSide, QtSide>;
class SideNames {
public:
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, FakeSide> ? "Fake" : "Qt";
    }
};
TYPED_TEST_SUITE(WindowSystemContract, Sides, SideNames);

// As the old window system answered for a null handle: nothing happens and
// every answer is 0 or empty, also after the window has gone.
TYPED_TEST(WindowSystemContract, WithoutItsWindowEveryOperationDoesNothing)
{
    WindowSystem& ws = this->side.ws;
    for (const char* when : {"never shown", "removed"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "removed") {
            this->side.show_list();
            ws.list_insert_end("line");
            this->show_view_with("text\n");
            this->side.remove_windows();
        }
        EXPECT_FALSE(ws.list_exists());
        ws.list_insert_end("line");
        ws.list_select(0);
        ws.list_set_item_text(0, "other");
        EXPECT_EQ(ws.list_selection(), -1);
        EXPECT_EQ(ws.list_item_text(0), "");
        EXPECT_EQ(ws.list_count(), 0);

        EXPECT_FALSE(ws.view_exists());
        EXPECT_EQ(ws.view_import(3, "text"), 0);
        ws.view_set_selection(0, 2);
        ws.view_insert("x");
        ws.view_clear_selection();
        ws.view_quote_lines("> ", 2);
        ws.view_set_changed(true);
        EXPECT_FALSE(ws.view_changed());
        EXPECT_EQ(ws.view_text_length(), 0);
        EXPECT_EQ(ws.view_line_from_char(3), 0);
        EXPECT_EQ(ws.view_char_from_line(2), 0);
        EXPECT_EQ(ws.view_export_length(), 0);
        long position = 0;
        char buffer[4];
        EXPECT_EQ(ws.view_export(position, buffer, 4), 0);
        EXPECT_EQ(position, 0);
    }
}

TYPED_TEST(WindowSystemContract, ListLinesKeepTheirBytesAndOneSelection)
{
    WindowSystem& ws = this->side.ws;
    this->side.show_list();
    EXPECT_TRUE(ws.list_exists());
    ws.list_insert_end(" N  1 ann\xE9");
    ws.list_insert_end(" N  2 caf\xC3\xA9");
    ws.list_insert_end("");
    EXPECT_EQ(ws.list_item_text(0), " N  1 ann\xE9");
    EXPECT_EQ(ws.list_item_text(1), " N  2 caf\xC3\xA9");
    EXPECT_EQ(ws.list_item_text(2), "");
    EXPECT_EQ(ws.list_count(), 3);
    EXPECT_EQ(ws.list_item_text(3), "") << "past the end";
    EXPECT_EQ(ws.list_item_text(-1), "");
    EXPECT_EQ(ws.list_selection(), -1) << "nothing selected yet";

    ws.list_select(1);
    EXPECT_EQ(ws.list_selection(), 1);
    for (int outside : {3, 100, -1}) {
        SCOPED_TRACE(outside);
        ws.list_select(outside);
        EXPECT_EQ(ws.list_selection(), 1);
    }
    ws.list_select(0);
    EXPECT_EQ(ws.list_selection(), 0) << "one line at a time";

    ws.list_set_item_text(1, "DN  2 caf\xC3\xA9");
    ws.list_set_item_text(3, "nowhere");
    EXPECT_EQ(ws.list_item_text(1), "DN  2 caf\xC3\xA9");
    EXPECT_EQ(ws.list_item_text(3), "");

    ws.list_enable_update(false);
    ws.list_delete_all();
    ws.list_enable_update(true);
    EXPECT_EQ(ws.list_item_text(0), "");
    EXPECT_EQ(ws.list_selection(), -1);
    EXPECT_EQ(ws.list_count(), 0);
    ws.list_insert_end("again");
    EXPECT_EQ(ws.list_item_text(0), "again");
}

// Lines made when asked for stand beside lines given whole, in order, and
// take marks as those do.
TYPED_TEST(WindowSystemContract, LinesMadeWhenAskedAreLinesLikeAnyOther)
{
    WindowSystem& ws = this->side.ws;
    this->side.show_list();
    ws.list_insert_end("given");
    ws.list_insert_lines(3, [](int i) { return " N  " + std::to_string(i + 1) + " made"; });
    ws.list_insert_lines(0, [](int) { return std::string("never"); });
    ws.list_insert_end("last");
    EXPECT_EQ(ws.list_count(), 5);
    const std::vector<std::string> expected = {"given", " N  1 made", " N  2 made", " N  3 made", "last"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ws.list_item_text(i), expected[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(ws.list_item_text(5), "");

    ws.list_select(2);
    EXPECT_EQ(ws.list_selection(), 2);
    ws.list_set_item_text(2, "DN  2 made");
    EXPECT_EQ(ws.list_item_text(2), "DN  2 made");
    EXPECT_EQ(ws.list_item_text(3), " N  3 made");

    ws.list_delete_all();
    EXPECT_EQ(ws.list_count(), 0);
    ws.list_insert_lines(2, [](int i) { return std::string(i ? "second" : "first"); });
    EXPECT_EQ(ws.list_item_text(1), "second") << "marks of the last list are gone";
    this->side.remove_windows();
    ws.list_insert_lines(2, [](int) -> std::string {
        ADD_FAILURE() << "a line made for no list";
        return {};
    });
    EXPECT_EQ(ws.list_count(), 0);
}

// An import goes in at its position (clamped to the text) and answers the
// position after it; the selection keeps to its text, and an end right at
// the insertion point stays put, so a reader starts at the top.
TYPED_TEST(WindowSystemContract, ImportsGoInAtTheirPosition)
{
    WindowSystem& ws = this->side.ws;
    this->side.show_view();
    EXPECT_TRUE(ws.view_exists());
    EXPECT_FALSE(ws.view_changed());
    EXPECT_EQ(ws.view_import(0, "From a\n"), 7);
    EXPECT_EQ(ws.view_import(7, "body\n"), 12);
    EXPECT_EQ(ws.view_import(500, "end\n"), 16) << "past the end: at the end";
    EXPECT_EQ(ws.view_import(-4, "<"), 1) << "before the start: at the start";
    this->expect_view("<From a\nbody\nend\n");
    EXPECT_TRUE(ws.view_changed()) << "the caller clears it after showing a message";
    ws.view_set_changed(false);
    EXPECT_FALSE(ws.view_changed());

    ws.view_set_selection(6, 11);
    EXPECT_EQ(ws.view_import(6, "x"), 7);
    ws.view_insert("#");  // the selection, 6 to 12 now, is replaced
    this->expect_view("<From #y\nend\n");

    EXPECT_EQ(ws.view_import(0, ""), 0);
    this->expect_view("<From #y\nend\n");
}

TYPED_TEST(WindowSystemContract, EditsReplaceTheSelection)
{
    WindowSystem& ws = this->side.ws;
    this->show_view_with("ab\ncd\n");
    ws.view_set_selection(-3, 99);
    ws.view_insert("new");
    this->expect_view("new");  // the selection was clamped to the whole text
    EXPECT_TRUE(ws.view_changed());

    this->show_view_with("ab\ncd\n");
    ws.view_set_selection(3, 3);
    ws.view_insert("> ");
    ws.view_insert("!");
    this->expect_view("ab\n> !cd\n");  // the cursor went on after the insertion

    ws.view_set_changed(false);
    ws.view_set_selection(4, 4);
    ws.view_clear_selection();
    ws.view_insert("");
    EXPECT_FALSE(ws.view_changed()) << "nothing selected: nothing deleted";
    ws.view_set_selection(5, 1);
    ws.view_clear_selection();
    this->expect_view("a!cd\n");
    EXPECT_TRUE(ws.view_changed());
    ws.view_insert("b");
    this->expect_view("ab!cd\n");  // the cursor stayed where the text went

    // Emptying the view as a new message is shown.
    ws.view_set_selection(0, ws.view_text_length());
    ws.view_clear_selection();
    this->expect_view("");
}

// Like the old editor, a read-only view takes no edits from the program;
// a message still goes in. Reply makes the view writable before quoting.
TYPED_TEST(WindowSystemContract, AReadOnlyViewTakesImportsButNoEdits)
{
    WindowSystem& ws = this->side.ws;
    this->show_view_with("ab\ncd\n");
    ws.view_set_read_only(true);
    ws.view_set_selection(0, 2);
    ws.view_insert("x");
    ws.view_clear_selection();
    this->expect_view("ab\ncd\n");
    EXPECT_FALSE(ws.view_changed());
    EXPECT_EQ(ws.view_import(6, "ef\n"), 9);
    this->expect_view("ab\ncd\nef\n");

    ws.view_set_read_only(false);
    ws.view_set_selection(0, 2);
    ws.view_insert("x");
    this->expect_view("x\ncd\nef\n");
}

// Lines short enough for the view with their prefix: the prefix goes before
// each of the lines asked for, an empty one too, and the rest stays.
TYPED_TEST(WindowSystemContract, QuotingPrefixesTheFirstLines)
{
    WindowSystem& ws = this->side.ws;
    this->show_view_with("ab\n\ncd\nef\n");
    ws.view_set_read_only(true);
    ws.view_quote_lines("> ", 3);
    this->expect_view("ab\n\ncd\nef\n");
    EXPECT_FALSE(ws.view_changed()) << "read-only";

    ws.view_set_read_only(false);
    ws.view_quote_lines("> ", 0);
    EXPECT_FALSE(ws.view_changed()) << "no line";
    ws.view_quote_lines("> ", 3);
    this->expect_view("> ab\n> \n> cd\nef\n");
    EXPECT_TRUE(ws.view_changed());
    SCOPED_TRACE("past the last line: every line, the empty last one too");
    ws.view_quote_lines("> ", 9);
    this->expect_view("> > ab\n> > \n> > cd\n> ef\n> ");
}

TYPED_TEST(WindowSystemContract, LinesAndCharacters)
{
    WindowSystem& ws = this->side.ws;
    struct Row {
        const char* name;
        long from;
        long to;
    };
    const struct {
        const char* text;
        std::vector<Row> line_of_char;
        std::vector<Row> char_of_line;
    } texts[] = {
        {"ab\ncd\n",
         {{"first", 0, 0}, {"line end", 2, 0}, {"second", 3, 1}, {"the end", 6, 2}, {"past the end", 65536, 2},
          {"before the start", -1, 0}},
         {{"first", 0, 0}, {"second", 1, 3}, {"the empty last", 2, 6}, {"past the last: the end", 3, 6},
          {"far past", 100, 6}, {"before the first", -1, 0}}},
        {"ab\ncd",
         {{"the end", 5, 1}, {"past the end", 65536, 1}},
         {{"last", 1, 3}, {"past the last: the end", 2, 5}}},
        {"", {{"empty", 0, 0}, {"past the end", 9, 0}}, {{"empty", 0, 0}, {"past the last", 1, 0}}},
    };
    for (const auto& t : texts) {
        this->show_view_with(t.text);
        for (const Row& row : t.line_of_char) {
            SCOPED_TRACE(testing::Message() << "line of char in \"" << t.text << "\": " << row.name);
            EXPECT_EQ(ws.view_line_from_char(row.from), row.to);
        }
        for (const Row& row : t.char_of_line) {
            SCOPED_TRACE(testing::Message() << "char of line in \"" << t.text << "\": " << row.name);
            EXPECT_EQ(ws.view_char_from_line(row.from), row.to);
        }
    }
}

TYPED_TEST(WindowSystemContract, ExportGoesOutInPieces)
{
    WindowSystem& ws = this->side.ws;
    this->show_view_with("b\n> cd\n");
    EXPECT_EQ(ws.view_export_length(), 9);
    long position = 1;
    char buffer[4];
    EXPECT_EQ(ws.view_export(position, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "\r\n> ");
    EXPECT_EQ(position, 5);
    EXPECT_EQ(ws.view_export(position, buffer, 0), 0);
    EXPECT_EQ(ws.view_export(position, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "cd\r\n");
    EXPECT_EQ(position, 9);
    EXPECT_EQ(ws.view_export(position, buffer, 4), 0) << "at the end";
    EXPECT_EQ(position, 9);
    position = -1;
    EXPECT_EQ(ws.view_export(position, buffer, 4), 0);
    EXPECT_EQ(position, -1);
}

TYPED_TEST(WindowSystemContract, AnErrorRecordIsTakenOnce)
{
    WindowSystem& ws = this->side.ws;
    EXPECT_FALSE(ws.take_error_info().has_value());
    this->side.record_error(0x1f, {"first", "second"});
    std::optional<WindowErrorInfo> info = ws.take_error_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->error_id, 0x1fu);
    EXPECT_EQ(info->details, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(ws.take_error_info().has_value());
}

}  // namespace
