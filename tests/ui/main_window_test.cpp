// The main window driven by its commands and keys: views and menu states,
// stepping, marks, compose, mail, reply, new mail and closing.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>

#include "dialog_test_support.h"
#include "main_window_fixture.h"
#include "app/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_mail_queue.h"
#include "ui/main_window.h"
#include "platform/message_box.h"

namespace {

const std::vector<CommandId> view_items = {CMD_VIEW, CMD_UNREAD, CMD_REPLY, CMD_LIST, CMD_ADDRESS};
const std::vector<CommandId> edit_items = {CMD_UNDO, CMD_CUT, CMD_COPY, CMD_PASTE, CMD_FIND, CMD_SELECT_ALL};

enum class Child { list, view };

Child shown_child()
{
    EXPECT_NE(main_window.summary_list == nullptr, main_window.message_view == nullptr) << "exactly one child";
    return main_window.summary_list ? Child::list : Child::view;
}

// The title as the window system shows it, which puts the program's name
// in the place of an empty one.
std::string shown_title()
{
    const QString title = main_window.main_frame->windowTitle();
    return (title.isEmpty() ? QCoreApplication::applicationName() : title).trimmed().toStdString();
}

void open_edit_menu()
{
    QMenu* edit = main_window.main_menu->findChild<QMenu*>(QStringLiteral("menu_%1").arg(CMD_EDIT));
    ASSERT_NE(edit, nullptr);
    edit->popup(QPoint(0, 0));
    edit->hide();
}

// Runs open_box and, once its box is up, ends the program by SIGTERM as a
// logout would; the box's text.
std::string end_by_signal_inside_box(const std::function<void()>& open_box)
{
    std::string asked;
    with_modal_dialog(
        [&](QDialog& box) {
            asked = static_cast<QMessageBox&>(box).text().toStdString();
            std::raise(SIGTERM);
        },
        [&] {
            open_box();
            return 0;
        });
    return asked;
}

}  // namespace

TEST_F(MainWindowTest, StartsInTheListViewSizedToEightyByTwentyFive)
{
    start_on_three_messages();
    EXPECT_EQ(shown_child(), Child::list);
    EXPECT_EQ(shown_title(), "fred");
    EXPECT_EQ(main_window.main_client->size(), QSize(80 * main_window.char_width, 25 * main_window.char_height));
    EXPECT_TRUE(QFontInfo(main_window.summary_list->font()).fixedPitch());
    QListWidget* list = main_window.summary_list;
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), main_window.char_height + 2);
    EXPECT_EQ(QApplication::focusWidget(), main_window.summary_list);
    // Reply keeps its resource state until a view changes it.
    EXPECT_EQ(enabled_of(view_items), (std::vector<CommandId>{CMD_VIEW, CMD_UNREAD, CMD_REPLY}));
    EXPECT_EQ(enabled_of(edit_items), std::vector<CommandId>{});
    ASSERT_EQ(list_lines().size(), 3u);
    EXPECT_EQ(list_lines()[0].substr(0, 5), " Y  1");
    EXPECT_EQ(list_lines()[1].substr(0, 5), " N  2");
    EXPECT_EQ(mailbox_state.current_message, 2);  // the first unread
    EXPECT_EQ(main_window.summary_list->currentRow(), 1);
}

// A start-up that fails leaves the window open on an empty list, titled
// with the mailbox name as far as it was formed.
// A dialog stands where its template puts it over the main window when it
// lies over it there; else in the main window's middle. Configure and Write
// Destination had hung below the window, Mail Queue out to its left.
TEST_F(MainWindowTest, DialogsOpenOverTheMainWindow)
{
    configure();
    // Smaller than the test platform's screen, as a window on a desktop is.
    main_window.main_frame->setGeometry(20, 20, 700, 540);
    const QRect owner = main_window.main_frame->frameGeometry();
    const QRect screen = main_window.main_frame->screen()->availableGeometry();
    ASSERT_TRUE(screen.contains(owner)) << owner.width() << "x" << owner.height() << " on " << screen.width() << "x" << screen.height();
    for (DialogId id : {DLG_OPEN_MAILBOX, DLG_ADDRESS_MAIL, DLG_WRITE_DESTINATION, DLG_FORWARD_BOUNCE, DLG_MAIL_QUEUE,
                        DLG_READDRESS, DLG_CONFIGURE, DLG_FIND, DLG_ABOUT}) {
        SCOPED_TRACE(id);
        std::unique_ptr<MailQueueDialog> queue_dialog;
        std::unique_ptr<TemplateDialog> built;
        if (id == DLG_MAIL_QUEUE)
            queue_dialog = std::make_unique<MailQueueDialog>(main_window.main_client);
        else
            built = build_dialog(id, main_window.main_client);
        TemplateDialog& d = queue_dialog ? queue_dialog->dialog() : *built;
        const QRect at(d.pos(), d.size());
        EXPECT_TRUE(screen.contains(at));
        if (at.width() <= owner.width() && at.height() <= owner.height()) {
            EXPECT_TRUE(owner.contains(at)) << "over its owner";
        } else {
            EXPECT_LE(std::abs(at.center().x() - owner.center().x()), 1) << "in the owner's middle";
        }
    }
    // Where the template's place lies over the owner, it is kept.
    std::unique_ptr<TemplateDialog> open = build_dialog(DLG_OPEN_MAILBOX, main_window.main_client);
    const QFontMetricsF metrics(open->font());
    EXPECT_EQ(open->x(), owner.left() + static_cast<int>(9 * metrics.averageCharWidth() / 4.0));
}

TEST_F(MainWindowTest, StartUpFailuresKeepTheWindowOpen)
{
    struct Case {
        const char* name;
        std::string config;  // "" writes none
        StringId box;
        const char* title;
    } cases[] = {
        {"no configuration", "", STR_CANNOT_OPEN_SETTINGS, ""},
        {"bad line", "host mybox\nuser fred\nbogus\n", STR_INVALID_COMMAND, ""},
        {"no host", "user fred\n", STR_HOSTNAME_NOT_SET, ""},
        {"no user", "host mybox\n", STR_USERNAME_NOT_SET, ""},
        {"no spool", "smtp " + (dir / "none") + "\nhost mybox\nuser fred\n", STR_UNABLE_TO_ACCESS, ""},
        {"index too large", "smtp " + spool + "\nmqueue " + queue + "\nhost mybox\nuser fred\nmaxlet 6000\n", STR_UNABLE_TO_ALLOCATE_ROOM, "fred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_records();
        script.boxes.clear();
        remake_window();
        if (c.config.empty())
            ::setenv("TWRC", (dir / "missing.rc").c_str(), 1);
        else
            write_config(c.config);
        start();
        EXPECT_EQ(script.box_ids(), std::vector<StringId>{c.box});
        EXPECT_FALSE(quit_posted());
        EXPECT_TRUE(main_window.main_frame->isVisible());
        ASSERT_NE(main_window.summary_list, nullptr);
        EXPECT_EQ(main_window.summary_list->count(), 0);
        EXPECT_EQ(shown_title(), c.title);
    }
}

// Each step is a key or a menu choice; after it the child shown and the
// view items enabled are as the table says.
TEST_F(MainWindowTest, ViewsAndTheirMenuStates)
{
    struct Step {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        CommandId command;            // a menu choice when key is 0
        std::deque<int> answers;      // for the boxes the step asks
        Child child;
        std::vector<CommandId> enabled;
        std::vector<StringId> boxes;  // box ids asked by the step
    };
    const Step steps[] = {
        {"View from the list", Qt::Key_V, Qt::ControlModifier, {}, {}, Child::view, {CMD_REPLY, CMD_LIST}, {}},
        {"Reply enables Address", Qt::Key_R, Qt::ControlModifier, {}, {}, Child::view,
         {CMD_REPLY, CMD_LIST, CMD_ADDRESS}, {}},
        {"List asks for the quoted text, Yes", Qt::Key_H, Qt::ControlModifier, {}, {MBID_YES}, Child::list,
         {CMD_VIEW, CMD_UNREAD}, {STR_ABORT_CURRENT_EMAIL}},
        {"Compose from the list", Qt::Key_F2, Qt::NoModifier, {}, {}, Child::view, {CMD_LIST, CMD_ADDRESS}, {}},
        {"List from an unedited draft", 0, Qt::NoModifier, CMD_LIST, {}, Child::list, {CMD_VIEW, CMD_UNREAD}, {}},
        {"Enter on a line", Qt::Key_Return, Qt::NoModifier, {}, {}, Child::view, {CMD_REPLY, CMD_LIST}, {}},
        {"Compose from the read view", 0, Qt::NoModifier, CMD_COMPOSE, {}, Child::view,
         {CMD_REPLY, CMD_LIST, CMD_ADDRESS}, {}},
        {"Mail without recipients keeps the draft", Qt::Key_Z, Qt::ControlModifier, {}, {}, Child::view,
         {CMD_REPLY, CMD_LIST, CMD_ADDRESS}, {}},
        {"List from it", Qt::Key_H, Qt::ControlModifier, {}, {}, Child::list, {CMD_VIEW, CMD_UNREAD}, {}},
    };
    start_on_three_messages();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        script.boxes.clear();
        script.box_answers = step.answers;
        if (step.key)
            press(step.key, step.modifiers);
        else
            choose(step.command);
        EXPECT_EQ(shown_child(), step.child);
        EXPECT_EQ(enabled_of(view_items), step.enabled);
        EXPECT_EQ(script.box_ids(), step.boxes);
        QWidget* child = main_window.summary_list;
        if (!child)
            child = main_window.message_view;
        EXPECT_EQ(QApplication::focusWidget(), child);
    }
}

TEST_F(MainWindowTest, ViewOfAnEmptyMailboxOpensAnEmptyReadView)
{
    configure();
    write_mailbox("");
    start();
    press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(shown_child(), Child::view);
    EXPECT_EQ(view_text(), "");
    EXPECT_EQ(mailbox_state.current_message, 0);
}

TEST_F(MainWindowTest, ViewTwiceBeforeEitherIsHandledOpensOneMessage)
{
    start_on_three_messages();
    QTest::keyClick(main_window.summary_list, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(main_window.summary_list, Qt::Key_V, Qt::ControlModifier);
    settle();
    ASSERT_EQ(shown_child(), Child::view);
    EXPECT_EQ(mailbox_state.current_message, 2);
    EXPECT_EQ(view_text().rfind("From bob@near ", 0), 0u);
}

TEST_F(MainWindowTest, EditSubmenuFollowsTheView)
{
    start_on_three_messages();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    open_edit_menu();
    EXPECT_EQ(enabled_of(edit_items), std::vector<CommandId>{}) << "list view: all six disabled";

    open_line(0);
    open_edit_menu();
    EXPECT_EQ(enabled_of(edit_items), (std::vector<CommandId>{CMD_PASTE, CMD_FIND, CMD_SELECT_ALL}));

    choose(CMD_SELECT_ALL);
    open_edit_menu();
    EXPECT_EQ(enabled_of(edit_items), (std::vector<CommandId>{CMD_CUT, CMD_COPY, CMD_PASTE, CMD_FIND, CMD_SELECT_ALL}));

    QGuiApplication::clipboard()->clear();
    QTest::keyClicks(main_window.message_view, "x");  // replaces the selection
    open_edit_menu();
    EXPECT_EQ(enabled_of(edit_items), (std::vector<CommandId>{CMD_UNDO, CMD_FIND, CMD_SELECT_ALL}));

    choose(CMD_UNDO);
    EXPECT_EQ(view_text().substr(0, 13), "From ann@far ");
}

TEST_F(MainWindowTest, EditKeysWorkTheEditor)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "abc");
    QTest::keyClick(main_window.message_view, Qt::Key_Left, Qt::ShiftModifier);
    press(Qt::Key_Delete, Qt::ShiftModifier);  // Cut
    EXPECT_EQ(view_text(), "ab");
    press(Qt::Key_Insert, Qt::ShiftModifier);  // Paste
    press(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(view_text(), "abcc");
    press(Qt::Key_Backspace, Qt::AltModifier);  // Undo
    EXPECT_EQ(view_text(), "abc");
    press(Qt::Key_Delete);  // a character in the editor, not the message
    QTest::keyClick(main_window.message_view, Qt::Key_Home);
    press(Qt::Key_Delete);
    EXPECT_EQ(view_text(), "bc");
    EXPECT_FALSE(mailbox_state.index[mailbox_state.current_message].flags & MSG_DELETED);
}

// Message 1 entered from the list is shown again by the first Next, as
// nothing was stepped to since the mailbox was opened.
TEST_F(MainWindowTest, NextAndPreviousFromMessageOne)
{
    start_on_three_messages();
    open_line(0);
    ASSERT_EQ(shown_child(), Child::view);
    EXPECT_EQ(view_text().substr(0, 13), "From ann@far ");
    EXPECT_EQ(view_text().find("Status:"), std::string::npos);

    const struct {
        int key;
        int message;
        std::vector<StringId> boxes;
    } steps[] = {
        {Qt::Key_F8, 1, {}},     // shown in place
        {Qt::Key_F8, 2, {}},
        {Qt::Key_F8, 3, {}},
        {Qt::Key_F8, 3, {STR_LAST_MESSAGE}},
        {Qt::Key_F7, 2, {}},
        {Qt::Key_F7, 1, {}},
        {Qt::Key_F7, 1, {STR_LAST_MESSAGE}},
    };
    const char* starts[] = {"", "From ann@far ", "From bob@near ", "From carol@hill "};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "key " << step.key << " to " << step.message);
        script.boxes.clear();
        press(step.key);
        EXPECT_EQ(mailbox_state.current_message, step.message);
        EXPECT_EQ(view_text().rfind(starts[step.message], 0), 0u) << view_text();
        EXPECT_EQ(script.box_ids(), step.boxes);
        EXPECT_TRUE(script.dialogs.empty()) << "F7 is the previous message, not Open";
    }
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].owner, WindowId::message_view);
    EXPECT_TRUE(mailbox_state.message_shown);
}

// Keys typed before a box opens are not handled inside it: List waits until
// "Last Message" has been answered, so the box's owner, the view, outlives
// the box.
TEST_F(MainWindowTest, CommandsPostedBeforeABoxWaitUntilItCloses)
{
    start_on_three_messages();
    open_line(2);
    press(Qt::Key_F8);  // the last message, shown once by stepping
    ASSERT_EQ(mailbox_state.current_message, 3);
    show_real_boxes();
    bool view_during_box = false;
    bool listed = false;
    with_modal_dialog(
        [&](QDialog& box) {
            view_during_box = main_window.message_view != nullptr && main_window.summary_list == nullptr;
            static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
        },
        [&] {
            QTest::keyClick(main_window.message_view, Qt::Key_F8);
            QTest::keyClick(main_window.message_view, Qt::Key_H, Qt::ControlModifier);
            listed = wait_until([] { return main_window.summary_list != nullptr; });
            return 0;
        });
    EXPECT_TRUE(view_during_box);
    EXPECT_TRUE(listed) << "List ran once the box was answered";
    EXPECT_EQ(shown_child(), Child::list);
}

// The view takes a message in pieces of 65,536 bytes; a character whose
// bytes the piece boundary cuts is shown whole.
TEST_F(MainWindowTest, ALargeMessageIsShownWholeAcrossItsPieces)
{
    std::string message = "From ann@far Mon Dec 21 10:36:55 1992\nSubject: big\n\n";
    while (message.size() + 64 < 65535)
        message += std::string(63, 'x') + "\n";
    message += std::string(65535 - message.size(), 'y');
    message += "\xC3\xA9\n";  // bytes 65535 and 65536 of the message
    message += "the end\n";
    configure();
    write_mailbox(message);
    start();
    ASSERT_EQ(mailbox_state.message_count, 1);
    ASSERT_EQ(mailbox_state.index[1].size, static_cast<int>(message.size()));
    open_line(0);
    EXPECT_EQ(view_text(), message);
    EXPECT_FALSE(main_window.message_view->document()->isModified());
}

// File Save re-reads the mailbox and makes the first unread message current
// while message 2 is still shown: Next shows that message in place.
TEST_F(MainWindowTest, NextShowsAnUnreadCurrentMessageInPlace)
{
    start_on_three_messages();
    open_line(1);
    ASSERT_TRUE(mailbox_state.index[2].flags & MSG_READ);
    choose(CMD_FILE_SAVE);
    ASSERT_EQ(mailbox_state.current_message, 3);
    ASSERT_FALSE(mailbox_state.index[3].flags & MSG_READ);
    ASSERT_EQ(shown_child(), Child::view);
    press(Qt::Key_F8);
    EXPECT_EQ(mailbox_state.current_message, 3);
    EXPECT_EQ(view_text().rfind("From carol@hill ", 0), 0u);
    press(Qt::Key_F8);
    EXPECT_EQ(mailbox_state.current_message, 3);
    EXPECT_EQ(script.box_ids(), std::vector<StringId>{STR_LAST_MESSAGE});
}

TEST_F(MainWindowTest, MarksChangeTheListLineInPlace)
{
    start_on_three_messages();
    main_window.summary_list->setCurrentRow(0);
    ASSERT_EQ(mailbox_state.current_message, 1);

    const struct {
        const char* name;
        int key;  // 0: the menu item of command
        Qt::KeyboardModifiers modifiers;
        CommandId command;
        const char* marks;
    } steps[] = {
        {"Delete key", Qt::Key_Delete, Qt::NoModifier, {}, "DY"},
        {"Ctrl+U", Qt::Key_U, Qt::ControlModifier, {}, " Y"},
        {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, {}, "DY"},
        {"Undel item", 0, Qt::NoModifier, CMD_UNDEL, " Y"},
        {"Unread item", 0, Qt::NoModifier, CMD_UNREAD, " N"},
        {"Delete item", 0, Qt::NoModifier, CMD_DELETE, "DN"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.key)
            press(step.key, step.modifiers);
        else
            choose(step.command);
        EXPECT_EQ(list_lines()[0].substr(0, 2), step.marks);
        EXPECT_EQ(list_lines()[1].substr(0, 2), " N") << "other lines stay";
    }
    EXPECT_TRUE(mailbox_state.marks_changed);
}

TEST_F(MainWindowTest, RightButtonOnTheListDeletesTheMessageUnderThePointer)
{
    start_on_three_messages();
    main_window.summary_list->setCurrentRow(2);
    QRect first = main_window.summary_list->visualItemRect(main_window.summary_list->item(0));
    QTest::mouseClick(main_window.summary_list->viewport(), Qt::RightButton, {}, first.center());
    settle();
    EXPECT_EQ(main_window.summary_list->currentRow(), 0) << "the line clicked is selected";
    EXPECT_EQ(mailbox_state.current_message, 1);
    EXPECT_EQ(list_lines()[0][0], 'D');
    EXPECT_EQ(list_lines()[2][0], ' ');
    EXPECT_TRUE(mailbox_state.index[1].flags & MSG_DELETED);
    EXPECT_FALSE(mailbox_state.index[3].flags & MSG_DELETED);

    // Below the last line there is no line to select: the current one goes.
    QTest::mouseClick(main_window.summary_list->viewport(), Qt::RightButton, {},
                      QPoint(first.center().x(), main_window.summary_list->viewport()->height() - 2));
    settle();
    EXPECT_EQ(main_window.summary_list->currentRow(), 0);
}

// In the read view the Delete key is the Delete command, as in the list;
// where the user writes (a draft, a reply) it deletes a character.
TEST_F(MainWindowTest, DeleteKeyInEachView)
{
    const struct {
        const char* name;
        std::function<void()> enter;
        bool deletes_message;
    } rows[] = {
        {"read view", [this] { open_line(1); }, true},
        {"compose view", [this] { press(Qt::Key_F2); QTest::keyClicks(main_window.message_view, "ab"); }, false},
        {"reply", [this] { open_line(2); press(Qt::Key_R, Qt::ControlModifier); }, false},
        {"another message stepped to from a reply", [this] {
             open_line(0);
             press(Qt::Key_R, Qt::ControlModifier);
             press(Qt::Key_F8);
         }, true},
    };
    start_on_three_messages();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script.box_answers = {MBID_YES};
        if (main_window.message_view)
            press(Qt::Key_H, Qt::ControlModifier);
        script.box_answers.clear();
        row.enter();
        ASSERT_EQ(QApplication::focusWidget(), main_window.message_view);
        const int current = mailbox_state.current_message;
        const bool deleted_before = mailbox_state.index[current].flags & MSG_DELETED;
        QTest::keyClick(main_window.message_view, Qt::Key_Home);
        const std::string before = view_text();
        const bool modified = main_window.message_view->document()->isModified();
        press(Qt::Key_Delete);
        EXPECT_EQ(static_cast<bool>(mailbox_state.index[current].flags & MSG_DELETED),
                  row.deletes_message || deleted_before);
        if (row.deletes_message) {
            EXPECT_EQ(view_text(), before);
            EXPECT_EQ(main_window.message_view->document()->isModified(), modified);
        } else {
            EXPECT_EQ(view_text(), before.substr(1));
        }
    }
}

// Save and Write mark the message read; its line says so at once.
TEST_F(MainWindowTest, SaveAndWriteShowTheReadMarkInTheList)
{
    const std::string saved = dir / "saved.txt", written = dir / "written.txt";
    const struct {
        const char* name;
        int key;
        std::deque<ScriptedAnswers::DialogAnswer> dialogs;
        std::string file;
    } rows[] = {
        {"Save", Qt::Key_S, {}, saved},
        {"Write", Qt::Key_W, {ScriptedAnswers::ok_with({}, written)}, written},
    };
    configure("mbox " + saved + "\n");  // Save's file in the test's own directory
    write_mailbox(three_messages);
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        main_window.summary_list->setCurrentRow(2);
        choose(CMD_UNREAD);
        ASSERT_EQ(list_lines()[2].substr(0, 2), " N");
        script.dialog_answers = row.dialogs;
        press(row.key, Qt::ControlModifier);
        EXPECT_EQ(script.box_ids().back(), STR_APPENDED);
        EXPECT_TRUE(mailbox_state.index[3].flags & MSG_READ);
        EXPECT_EQ(list_lines()[2].substr(0, 2), " Y");
        EXPECT_EQ(list_lines()[1].substr(0, 2), " N") << "other lines stay";
        EXPECT_NE(read_file(row.file).find("Spare coax?"), std::string::npos);
    }
}

TEST_F(MainWindowTest, ListAndViewShareOneFont)
{
    // A platform that gives item views a smaller font of their own.
    QFont small = QApplication::font();
    small.setPointSizeF(small.pointSizeF() * 0.7);
    QApplication::setFont(small, "QAbstractItemView");
    remake_window();
    start_on_three_messages();
    const QFont list_font = main_window.summary_list->font();
    const int list_width = QFontMetrics(list_font).horizontalAdvance(QString(80, QLatin1Char('x')));
    open_line(0);
    const QFont view_font = main_window.message_view->font();
    QApplication::setFont(QApplication::font(), "QAbstractItemView");

    EXPECT_EQ(QFontInfo(list_font).pointSizeF(), QFontInfo(view_font).pointSizeF());
    EXPECT_EQ(QFontInfo(list_font).family(), QFontInfo(view_font).family());
    EXPECT_EQ(list_width, QFontMetrics(view_font).horizontalAdvance(QString(80, QLatin1Char('x'))));
    EXPECT_EQ(list_width, QFontMetrics(main_window.text_font).horizontalAdvance(QString(80, QLatin1Char('x'))))
        << "the font the window is sized by";
}

TEST_F(MainWindowTest, MarksWhileReadingShowWhenTheListIsBuiltAgain)
{
    start_on_three_messages();
    open_line(2);
    press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(mailbox_state.index[3].flags & MSG_DELETED);
    EXPECT_EQ(shown_child(), Child::view);
    press(Qt::Key_H, Qt::ControlModifier);
    ASSERT_EQ(shown_child(), Child::list);
    EXPECT_EQ(list_lines()[2].substr(0, 2), "DY");
    EXPECT_EQ(main_window.summary_list->currentRow(), 2);
}

// The session ends the program while a box waits for its answer: the box
// gets its cautious answer, the draft goes to dead.letter, and the closing
// that the box held back writes the marks and ends the program.
TEST_F(MainWindowTest, EndSignalWhileABoxWaitsAnswersItAndEnds)
{
    const std::string home = dir.mkdir("home");
    const char* old_home = std::getenv("HOME");
    const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    start_on_three_messages();
    press(Qt::Key_D, Qt::ControlModifier);  // Net meeting, the first unread
    press(Qt::Key_C, Qt::ControlModifier);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    show_real_boxes();
    watch_end_signals();

    // List asks about the draft.
    EXPECT_EQ(end_by_signal_inside_box([this] { press(Qt::Key_H, Qt::ControlModifier); }), "Abort Current E-Mail?");
    EXPECT_TRUE(wait_until([] { return quit_posted(); }));
    const std::string letter = read_file(home + "/dead.letter");
    EXPECT_TRUE(letter.starts_with("From fred ")) << letter;
    EXPECT_EQ(letter.substr(letter.find('\n') + 1), "\r\nDear Bob\r\n\r\n");
    const std::string after = read_file(mailbox_path());
    EXPECT_EQ(after.find("Subject: Net meeting"), std::string::npos) << "the deletion was written";
    EXPECT_NE(after.find("Subject: Coax"), std::string::npos);

    if (saved_home)
        ::setenv("HOME", saved_home->c_str(), 1);
    else
        ::unsetenv("HOME");
}

// The session ends the program while closing asks about new mail: the box's
// cautious answer is not the user's choice to drop the marks, so the
// deletion is written back with the new mail kept.
TEST_F(MainWindowTest, EndSignalWhileNewMailIsAskedAboutWritesTheMarks)
{
    start_on_three_messages();
    press(Qt::Key_Delete);  // message 2, Net meeting
    deliver("From: dan@far\nSubject: Late\n\nhello\n");
    show_real_boxes();
    watch_end_signals();

    EXPECT_EQ(end_by_signal_inside_box([this] { press(Qt::Key_F3); }).substr(0, 3), "New");
    EXPECT_TRUE(wait_until([] { return quit_posted(); }));
    EXPECT_FALSE(mailbox_open());
    const std::string after = read_file(mailbox_path());
    EXPECT_EQ(after.find("Subject: Net meeting"), std::string::npos) << "the deletion was written";
    EXPECT_NE(after.find("Subject: Coax"), std::string::npos);
    EXPECT_NE(after.find("Subject: Late"), std::string::npos);
}

TEST_F(MainWindowTest, AbortCurrentEmailAnsweredNoKeepsTheText)
{
    start_on_three_messages();
    press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(shown_child(), Child::view);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    QWidget* draft = main_window.message_view;

    script.box_answers = {MBID_NO};
    press(Qt::Key_H, Qt::ControlModifier);  // List
    EXPECT_EQ(script.box_ids(), std::vector<StringId>{STR_ABORT_CURRENT_EMAIL});
    EXPECT_EQ(script.boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(main_window.message_view, draft);
    EXPECT_EQ(view_text(), "Dear Bob");

    addressing.to = "bob@near";
    script.box_answers = {MBID_NO};
    press(Qt::Key_C, Qt::ControlModifier);  // Compose, from inside the editor
    EXPECT_EQ(script.box_ids(), (std::vector<StringId>{STR_ABORT_CURRENT_EMAIL, STR_ABORT_CURRENT_EMAIL}));
    EXPECT_EQ(view_text(), "Dear Bob");
    EXPECT_FALSE(addressing.to) << "Compose clears the addressing before it asks";

    script.box_answers = {MBID_YES};
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view_text(), "");
    EXPECT_FALSE(main_window.message_view->document()->isModified());
}

// Enter on "Abort Current E-Mail?" presses No: the draft stays.
TEST_F(MainWindowTest, EnterOnAbortCurrentEmailKeepsTheDraft)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    show_real_boxes();
    with_modal_dialog([](QDialog& box) { QTest::keyClick(&box, Qt::Key_Return); },
                      [] {
                          dispatch_command(CMD_LIST);
                          return 0;
                      });
    EXPECT_EQ(shown_child(), Child::view);
    EXPECT_EQ(view_text(), "Dear Bob");
}

// Start-up stopped at the index: Open MailBox allocates it before it reads,
// and refuses as start-up did while it still does not fit.
TEST_F(MainWindowTest, OpenMailBoxAfterTheIndexFailedTriesItAgain)
{
    configure("maxlet 6000\n");
    write_mailbox(three_messages);
    start();
    ASSERT_EQ(script.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_ROOM});

    script.boxes.clear();
    script.dialog_answers.push_back(choose_mailbox("fred"));
    choose(CMD_OPEN);
    EXPECT_EQ(script.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_ROOM});
    EXPECT_FALSE(mailbox_open());
    EXPECT_TRUE(list_lines().empty());

    script.boxes.clear();
    mail_settings.capacity = 301;  // as the Configure dialog would change it
    script.dialog_answers.push_back(choose_mailbox("fred"));
    choose(CMD_OPEN);
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(list_lines().size(), 3u);
}

// Every message deleted and the file removed: the list is emptied, and the
// next delivery opens the mailbox and lists it.
TEST_F(MainWindowTest, AnEmptiedMailboxIsOpenedWhenMailArrives)
{
    start_on_three_messages();
    for (int row = 0; row < 3; ++row) {
        main_window.summary_list->setCurrentRow(row);
        press(Qt::Key_Delete);
    }
    choose(CMD_FILE_SAVE);
    ASSERT_FALSE(file_exists(mailbox_path()));
    EXPECT_TRUE(list_lines().empty());

    new_mail_timer_tick();
    EXPECT_FALSE(mailbox_open());
    deliver("From: dan@far\nSubject: Late\n\nhello\n");
    new_mail_timer_tick();
    ASSERT_TRUE(mailbox_open());
    ASSERT_EQ(list_lines().size(), 1u);
    EXPECT_EQ(list_lines()[0].substr(0, 5), " N  1");
    EXPECT_EQ(main_window.main_frame->windowIcon().cacheKey(), main_window.new_mail_icon.cacheKey());
    EXPECT_EQ(shown_title(), "fred");
}

TEST_F(MainWindowTest, ComposeReplacesAnUneditedDraftWithoutAsking)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QWidget* first = main_window.message_view;
    press(Qt::Key_F2);
    EXPECT_TRUE(script.boxes.empty());
    ASSERT_NE(main_window.message_view, nullptr);
    EXPECT_NE(main_window.message_view, first);
}

// A Mail that queued nothing, or not every job, leaves the typed text
// where it was, still edited, with its addressing for another try.
TEST_F(MainWindowTest, MailThatIsNotQueuedKeepsTheDraft)
{
    struct Row {
        const char* name;
        std::optional<std::string> to;
        bool queue_refuses = false;
        bool no_temporary_file = false;
        std::vector<StringId> boxes = {};
        int beeps = 0;
    } rows[] = {
        {"Address Mail cancelled", std::nullopt},
        {"an unclosed quote", "\"ann@far", false, false, {}, 1},
        {"a To of blanks", "   ", false, false, {}, 1},
        {"no temporary file", "ann@far", false, true, {STR_UNABLE_TO_ALLOCATE_FILE}},
        {"the queue refuses the job", "ann@far", true, false, {STR_UNABLE_TO_ACCESS}},
    };
    start_on_three_messages();
    const auto queue_dir = mail_settings.queue_dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script.box_answers = {MBID_YES};  // the last row's draft goes
        press(Qt::Key_F2);
        script.box_answers.clear();
        script.boxes.clear();
        script.dialogs.clear();
        script.beeps = 0;
        QTest::keyClicks(main_window.message_view, "Dear Bob");
        QWidget* draft = main_window.message_view;
        addressing.to = row.to;
        mail_settings.queue_dir = row.queue_refuses ? std::optional<std::string>(dir / "gone") : queue_dir;
        if (row.no_temporary_file)
            ::setenv("TMPDIR", (dir / "no-such-dir").c_str(), 1);
        press(Qt::Key_Z, Qt::ControlModifier);
        ::unsetenv("TMPDIR");

        EXPECT_EQ(script.dialogs, row.to ? std::vector<DialogId>{} : std::vector<DialogId>{DLG_ADDRESS_MAIL});
        EXPECT_EQ(script.box_ids(), row.boxes);
        EXPECT_EQ(script.beeps, row.beeps);
        ASSERT_EQ(shown_child(), Child::view);
        EXPECT_EQ(main_window.message_view, draft);
        EXPECT_EQ(view_text(), "Dear Bob");
        EXPECT_TRUE(main_window.message_view->document()->isModified()) << "List still asks before it goes";
        EXPECT_EQ(addressing.to, row.to);
        EXPECT_EQ(enabled_of(view_items), (std::vector<CommandId>{CMD_REPLY, CMD_LIST, CMD_ADDRESS}));
    }
    mail_settings.queue_dir = queue_dir;
    EXPECT_FALSE(file_exists(queue + "/2.txt"));
}

// Shift+Enter, a pasted separator, or one put in some other way: each
// line break the user makes goes out as a line end, and stands as a line
// of its own for quoting.
TEST_F(MainWindowTest, LineBreaksTheUserMakesAreLineEnds)
{
    const struct {
        const char* name;
        std::function<void()> make_break;
        int lines;  // in the view
    } rows[] = {
        {"Shift+Enter", [] { QTest::keyClick(main_window.message_view, Qt::Key_Return, Qt::ShiftModifier); }, 2},
        {"a pasted line separator",
         [] {
             QGuiApplication::clipboard()->setText(QString(QChar::LineSeparator));
             main_window.message_view->paste();
         },
         2},
        {"a pasted paragraph separator",
         [] {
             QGuiApplication::clipboard()->setText(QString(QChar::ParagraphSeparator));
             main_window.message_view->paste();
         },
         2},
        {"a line separator put in otherwise",
         [] { main_window.message_view->textCursor().insertText(QString(QChar::LineSeparator)); }, 1},
    };
    start_on_three_messages();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script.box_answers = {MBID_YES};
        press(Qt::Key_F2);
        QTest::keyClicks(main_window.message_view, "one");
        row.make_break();
        QTest::keyClicks(main_window.message_view, "two");
        EXPECT_EQ(main_window.message_view->document()->blockCount(), row.lines);
        EXPECT_EQ(export_view_text(main_window.message_view), "one\r\ntwo");
    }
    addressing.to = "ann@far";
    press(Qt::Key_Z, Qt::ControlModifier);
    const std::string message = read_file(queue + "/2.txt");
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), "one\r\ntwo");
}

// A lone CR, U+2028 or U+2029 in a mail is a character of its own in the
// view: Reply quotes its line once, and what is sent holds it as it was.
TEST_F(MainWindowTest, BreakCharactersOfAMailStayAsTheyAre)
{
    ::setenv("TZ", "GMT0", 1);
    configure();
    write_mailbox("From ann@far Mon Dec 21 10:36:55 1992\nFrom: ann@far\n\n"
                  "a\rb\nc\xE2\x80\xA8" "d\ne\xE2\x80\xA9" "f\n");
    start();
    open_line(0);
    EXPECT_EQ(main_window.message_view->document()->blockCount(), 7);
    EXPECT_EQ(view_text().substr(view_text().find("\n\n") + 2), "a\u240Db\nc\u2424d\ne\u00B6f\n");
    EXPECT_FALSE(main_window.message_view->document()->isModified());

    press(Qt::Key_R, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    const std::string message = read_file(queue + "/2.txt");
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4),
              "> From ann@far Mon Dec 21 10:36:55 1992\r\n> From: ann@far\r\n> \r\n"
              "> a\rb\r\n> c\xE2\x80\xA8" "d\r\n> e\xE2\x80\xA9" "f\r\n");
}

TEST_F(MainWindowTest, AddressItemFillsTheAddressingAndMailSendsToIt)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "hello");
    script.dialog_answers.push_back([](DialogId id, DialogFields& f) {
        EXPECT_EQ(id, DLG_ADDRESS_MAIL);
        EXPECT_EQ(f.limit[CTL_AM_TO], 64);
        f.text[CTL_AM_TO] = "ann@far";
        f.text[CTL_AM_SUBJECT] = "Hi";
        return 1;
    });
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_ADDRESS_MAIL});
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_ADDRESS_MAIL}) << "the addressing had a To";
    std::string message = read_file(queue + "/2.txt");
    EXPECT_NE(message.find("To: ann@far\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Subject: Hi\r\n\r\nhello"), std::string::npos) << message;
    EXPECT_EQ(read_file(queue + "/2.wrk"), "far\r\nfred@mybox\r\nann@far\r\n");
    EXPECT_EQ(shown_child(), Child::list);
}

TEST_F(MainWindowTest, ReplyIsQuotedAndQueuedByteExact)
{
    ::setenv("TZ", "GMT0", 1);
    set_time_for_tests(991731843);  // Tue, 05 Jun 2001 09:04:03 GMT
    start_on_three_messages();
    open_line(1);
    press(Qt::Key_R, Qt::ControlModifier);
    const std::string quoted =
        "> From bob@near Tue Dec 22 09:05:00 1992\n"
        "> From: bob@near (Bob)\n"
        "> Reply-To: <net@near>\n"
        "> Date: Tue, 22 Dec 92 09:05:00 GMT\n"
        "> Subject: Net meeting\n"
        "> \n"
        "> The net meets at eight.\n"
        "> Bring a radio.\n";
    EXPECT_EQ(view_text(), quoted);
    EXPECT_EQ(addressing.to, "net@near");
    EXPECT_EQ(addressing.subject, "Re: Net meeting");

    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(script.dialogs.empty());
    EXPECT_EQ(read_file(queue + "/2.txt"),
              "Date: Tue, 05 Jun 01 09:04:03 GMT\r\n"
              "Message-Id: <1@mybox>\r\n"
              "From: fred@mybox\r\n"
              "To: net@near\r\n"
              "X-Mailer: Tovik V1.1a\r\n"
              "Subject: Re: Net meeting\r\n"
              "\r\n" +
                  crlf(quoted));
    EXPECT_EQ(read_file(queue + "/2.wrk"), "near\r\nfred@mybox\r\nnet@near\r\n");
    EXPECT_EQ(read_file(queue + "/sequence.seq"), "2");
    EXPECT_FALSE(file_exists(queue + "/2.lck"));
    EXPECT_EQ(shown_child(), Child::list);
    EXPECT_FALSE(addressing.to);
}

// Forward sends the stored message as the body of a new one; Bounce queues
// it as it stands. Both ask for the recipients in Forward/Bounce Mail.
TEST_F(MainWindowTest, ForwardAndBounceQueueTheCurrentMessage)
{
    const struct {
        const char* name;
        int key;
        const char* job;          // the message file of the job
        const char* begins_with;  // its first bytes
    } rows[] = {
        {"Ctrl+F forwards", Qt::Key_F, "2.txt", "Date: "},
        {"Ctrl+B bounces", Qt::Key_B, "3.txt", "From bob@near Tue Dec 22 09:05:00 1992\r\n"},
    };
    start_on_three_messages();
    open_line(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script.dialogs.clear();
        script.dialog_answers.push_back(FakeWindowSystem::ok_with({{CTL_FB_TO, "dan@hill"}}));
        press(row.key, Qt::ControlModifier);
        EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_FORWARD_BOUNCE});
        std::string job = read_file(queue + "/" + row.job);
        EXPECT_EQ(job.rfind(row.begins_with, 0), 0u) << job;
        EXPECT_NE(job.find("From bob@near Tue Dec 22 09:05:00 1992\r\nFrom: bob@near (Bob)\r\n"), std::string::npos);
        EXPECT_EQ(shown_child(), Child::view) << "the view stays";
    }
    script.dialog_answers.push_back(FakeWindowSystem::cancel());
    press(Qt::Key_F9);  // Bounce, cancelled
    EXPECT_EQ(read_file(queue + "/sequence.seq"), "3");
}

TEST_F(MainWindowTest, WrappedLinesAreSentAsLinesOfTheirOwn)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QPlainTextEdit* view = main_window.message_view;
    view->resize(20 * main_window.char_width + 40, view->height());  // about 20 columns
    settle();
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta";
    QTest::keyClicks(main_window.message_view, QString::fromStdString(words));
    QTest::keyClick(main_window.message_view, Qt::Key_Return);
    QTest::keyClicks(main_window.message_view, "end");

    std::string exported = export_view_text(main_window.message_view);
    ASSERT_NE(exported.find("\r\r\n"), std::string::npos) << "the long line wraps";
    // Taking out the wrap breaks gives back the typed line.
    std::string joined;
    for (size_t i = 0; i < exported.size(); ++i) {
        if (exported.compare(i, 3, "\r\r\n") == 0)
            i += 2;
        else
            joined += exported[i];
    }
    EXPECT_EQ(joined, words + "\r\nend");

    addressing.to = "ann@far";
    press(Qt::Key_Z, Qt::ControlModifier);
    std::string message = read_file(queue + "/2.txt");
    std::string body = message.substr(message.find("\r\n\r\n") + 4);
    std::string expected;  // every break of the editor is a line end
    for (size_t i = 0; i < exported.size(); ++i) {
        if (exported[i] == '\r' && i + 1 < exported.size() && (exported[i + 1] == '\r' || exported[i + 1] == '\n'))
            continue;
        if (exported[i] == '\n')
            expected += '\r';
        expected += exported[i];
    }
    EXPECT_EQ(body, expected);
}

TEST_F(MainWindowTest, AcceleratorsActWhileTheEditorHasTheFocus)
{
    start_on_three_messages();
    int unsent = 0;
    set_command_handler(CMD_UNSENT, [&] { ++unsent; });
    open_line(2);
    ASSERT_EQ(QApplication::focusWidget(), main_window.message_view);

    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(unsent, 1) << "Ctrl+N is the Mail Queue";
    press(Qt::Key_F7);
    EXPECT_EQ(mailbox_state.current_message, 2);
    EXPECT_TRUE(script.dialogs.empty());
    press(Qt::Key_V, Qt::ControlModifier);  // View is disabled here
    EXPECT_EQ(view_text().rfind("From bob@near ", 0), 0u) << "no paste, no new view";
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view_text(), "") << "Ctrl+C composes";
}

TEST_F(MainWindowTest, KeysOfDisabledItemsDoNothing)
{
    start_on_three_messages();
    press(Qt::Key_A, Qt::ControlModifier);  // Address
    press(Qt::Key_H, Qt::ControlModifier);  // List
    EXPECT_TRUE(script.dialogs.empty());
    EXPECT_EQ(shown_child(), Child::list);
    // Mail, Next and Previous need the message view.
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_F8);
    press(Qt::Key_F7);
    EXPECT_TRUE(script.dialogs.empty());
    EXPECT_EQ(read_file(queue + "/sequence.seq"), "");
    EXPECT_FALSE(mailbox_state.message_shown);
    // Commands without their operations yet, and Help, change nothing.
    for (CommandId id : {CMD_LINK, CMD_HELP_FOR_HELP, CMD_EXTENDED_HELP, CMD_KEYS_HELP, CMD_HELP_INDEX})
        choose(id);
    EXPECT_TRUE(script.dialogs.empty());
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(shown_child(), Child::list);
}

TEST_F(MainWindowTest, OpenItemAndF7AreDifferentKeys)
{
    start_on_three_messages();
    script.dialog_answers.push_back(choose_mailbox("ann"));
    press(Qt::Key_F7);  // previous message: nothing in the list view
    EXPECT_TRUE(script.dialogs.empty());
    choose(CMD_OPEN);
    EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_OPEN_MAILBOX});
    EXPECT_EQ(main_window.main_frame->windowTitle().toStdString(), "ann");

    // A switch that fails at the new mailbox's lock leaves the title alone,
    // although the name has already changed.
    dir.write("spool/bob.lck", "");
    script.box_answers.push_back(MBID_ABORT);
    script.dialog_answers.push_back(choose_mailbox("bob"));
    choose(CMD_OPEN);
    EXPECT_EQ(mailbox_state.mailbox_name, "bob");
    EXPECT_EQ(main_window.main_frame->windowTitle().toStdString(), "ann");
}

// A switch that fails at the new mailbox leaves none open: the list of the
// mailbox left behind goes, its lines would be marks on nothing.
TEST_F(MainWindowTest, AFailedSwitchEmptiesTheList)
{
    start_on_three_messages();
    ASSERT_EQ(list_lines().size(), 3u);
    dir.write("spool/bob.txt", crlf("From x Tue Dec 22 11:20:41 1992\nSubject: For Bob\n\nhi\n"));
    dir.write("spool/bob.lck", "");
    script.box_answers.push_back(MBID_ABORT);
    script.dialog_answers.push_back(choose_mailbox("bob"));
    choose(CMD_OPEN);
    ASSERT_EQ(script.box_ids(), (std::vector<StringId>{STR_MAIL_FILE_BUSY, STR_MAIL_FILE_BUSY}));
    EXPECT_FALSE(mailbox_open());
    EXPECT_TRUE(list_lines().empty());
    EXPECT_NE(read_file(mailbox_path()).find("Subject: Coax"), std::string::npos) << "fred was written back whole";
}

// A mailbox opened from the read view shows its list: the message left in
// the view belongs to the mailbox gone, and Delete there would mark the new
// mailbox's current message. A draft stays where it is.
TEST_F(MainWindowTest, OpenMailBoxFromTheReadViewShowsTheNewList)
{
    dir.write("spool/ann.txt", crlf("From x Tue Dec 22 11:20:41 1992\nFrom: x@far\nSubject: For Ann\n\nhi\n"));
    start_on_three_messages();
    open_line(0);
    ASSERT_EQ(shown_child(), Child::view);
    script.dialog_answers.push_back(choose_mailbox("ann"));
    choose(CMD_OPEN);
    ASSERT_EQ(mailbox_state.mailbox_name, "ann");
    ASSERT_EQ(shown_child(), Child::list);
    ASSERT_EQ(list_lines().size(), 1u);
    EXPECT_NE(list_lines()[0].find("For Ann"), std::string::npos);
    EXPECT_TRUE(script.boxes.empty());

    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    QPlainTextEdit* draft = main_window.message_view;
    script.dialog_answers.push_back(choose_mailbox("fred"));
    choose(CMD_OPEN);
    EXPECT_EQ(mailbox_state.mailbox_name, "fred");
    EXPECT_EQ(main_window.message_view, draft);
    EXPECT_EQ(view_text(), "Dear Bob");
    EXPECT_TRUE(script.boxes.empty());
}

// Handlers and held-back work belong to the window they were registered
// with: a new window starts without them, as the program did.
TEST_F(MainWindowTest, DestroyingTheWindowDropsWhatItKept)
{
    start_on_three_messages();
    int calls = 0;
    set_command_handler(CMD_HELP_INDEX, [&] { ++calls; });
    set_client_request_handler(REQUEST_ADVISE, [&](const std::string&) { ++calls; });
    main_window.network_link_active = true;
    main_window.network_link_retry = [&] { ++calls; };
    main_window.text_edited = 1;
    qt_window_system().record_error(0x1f, {"lost"});
    ++main_window.closing.modal_depth;  // as if a box were open
    main_window.closing.held_back.push_back([&] { ++calls; });

    destroy_main_window();
    EXPECT_EQ(main_window.main_frame, nullptr);
    EXPECT_EQ(main_window.summary_list, nullptr);
    EXPECT_EQ(main_window.menu_items.size(), 0u);
    EXPECT_FALSE(main_window.accelerator_filter);
    EXPECT_TRUE(main_window.closing.held_back.empty());
    EXPECT_NE(&window_system(), static_cast<WindowSystem*>(&script)) << "the seam is uninstalled";

    create_main_window(script);
    EXPECT_FALSE(modal_in_progress());
    EXPECT_FALSE(script.take_error_info().has_value());
    EXPECT_FALSE(main_window.network_link_active);
    EXPECT_EQ(main_window.text_edited, 0);
    dispatch_command(CMD_HELP_INDEX);
    handle_client_request(REQUEST_ADVISE, "fred");
    new_mail_timer_tick();
    settle();
    EXPECT_EQ(calls, 0);
    EXPECT_NE(main_window.menu_items.size(), 0u);
}

// The poll goes on while the window is shown, so what it takes in is
// listed at once, as an announced delivery is; restoring still lists it.
TEST_F(MainWindowTest, TimerTakesInNewMailAndListsIt)
{
    start_on_three_messages();
    EXPECT_TRUE(new_mail_timer_active());
    auto* timer = main_window.main_client->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 30000);
    const qint64 normal = main_window.main_frame->windowIcon().cacheKey();
    EXPECT_EQ(normal, main_window.normal_icon.cacheKey());

    new_mail_timer_tick();
    EXPECT_EQ(mailbox_state.message_count, 3) << "nothing new yet";

    deliver("From: dan@far\nSubject: Late\n\nhello\n");
    new_mail_timer_tick();
    EXPECT_EQ(mailbox_state.message_count, 4);
    EXPECT_EQ(main_window.main_frame->windowIcon().cacheKey(), main_window.new_mail_icon.cacheKey());
    ASSERT_EQ(list_lines().size(), 4u) << "a shown list gets the new line at its end";
    EXPECT_EQ(list_lines()[3], summary_line(4));
    EXPECT_EQ(main_window.summary_list->currentRow(), 1) << "the selection stays where it was";
    EXPECT_EQ(mailbox_state.current_message, 2);
    new_mail_timer_tick();
    EXPECT_EQ(list_lines().size(), 4u) << "nothing new, nothing added";

    main_window.main_frame->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(new_mail_timer_active());
    EXPECT_EQ(main_window.main_frame->windowIcon().cacheKey(), main_window.normal_icon.cacheKey());
    main_window.main_frame->setWindowState(Qt::WindowNoState);
    settle();
    EXPECT_TRUE(new_mail_timer_active()) << "the poll goes on while the window is shown";
    ASSERT_NE(main_window.summary_list, nullptr);
    EXPECT_EQ(list_lines().size(), 4u);
    EXPECT_EQ(enabled_of(view_items), (std::vector<CommandId>{CMD_VIEW, CMD_UNREAD}));
}

// While a box waits for its answer the operation that asked still has the
// mailbox: the timer and closing keep out until it is answered.
TEST_F(MainWindowTest, TimerAndClosingWaitWhileABoxIsOpen)
{
    start_on_three_messages();
    deliver("From: dan@far\nSubject: Late\n\nhello\n");
    show_real_boxes();
    int count_inside = -1;
    bool quit_inside = true;
    with_modal_dialog(
        [&](QDialog& box) {
            new_mail_timer_tick();
            count_inside = mailbox_state.message_count;
            main_window.main_frame->close();
            quit_inside = quit_posted();
            static_cast<QMessageBox&>(box).button(QMessageBox::Ok)->click();
        },
        [] { return show_message(STR_APPENDED, MB_OK | MB_INFORMATION, "mbox"); });
    EXPECT_EQ(count_inside, 3);
    EXPECT_FALSE(quit_inside);
    EXPECT_TRUE(main_window.main_frame->isVisible());
    new_mail_timer_tick();
    EXPECT_EQ(mailbox_state.message_count, 4);
}

TEST_F(MainWindowTest, RestoringWhileReadingLeavesTheView)
{
    start_on_three_messages();
    open_line(1);
    QWidget* view = main_window.message_view;
    std::string text = view_text();
    main_window.main_frame->setWindowState(Qt::WindowMaximized);
    main_window.main_frame->setWindowState(Qt::WindowNoState);
    settle();
    EXPECT_EQ(main_window.message_view, view);
    EXPECT_EQ(view_text(), text);
    EXPECT_EQ(main_window.summary_list, nullptr);
}

// Closing after mail arrived asks "New Mail has arrived": Cancel ends
// without writing back, OK reads the mailbox again and stays.
struct CloseCase {
    const char* name;
    int answer;
    bool quits;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosingWithNewMail : public MainWindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingWithNewMail, AsksFirst)
{
    const CloseCase& c = GetParam();
    start_on_three_messages();
    press(Qt::Key_Delete);  // message 2, the current one
    deliver("From: dan@far\nSubject: Late\n\nhello\n");
    const std::string on_disk = read_file(mailbox_path());
    script.box_answers = {c.answer};
    press(Qt::Key_F3);
    ASSERT_EQ(script.box_ids(), std::vector<StringId>{STR_NEW_MAIL_ARRIVED});
    EXPECT_EQ(script.boxes[0].style, MB_OKCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(quit_posted(), c.quits);
    if (c.quits) {
        EXPECT_EQ(read_file(mailbox_path()), on_disk) << "the deletion is not applied";
        EXPECT_FALSE(mailbox_open());
    } else {
        EXPECT_TRUE(main_window.main_frame->isVisible());
        EXPECT_EQ(mailbox_state.message_count, 3) << "read again without 2, with the new one";
        EXPECT_EQ(read_file(mailbox_path()).find("Net meeting"), std::string::npos);
        EXPECT_EQ(list_lines().size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ClosingWithNewMail,
                         testing::Values(CloseCase{"Cancel", MBID_CANCEL, true}, CloseCase{"OK", MBID_OK, false}),
                         [](const testing::TestParamInfo<CloseCase>& row) { return std::string(row.param.name); });

// F3, Exit or the frame's Close with typed text asks "Abort Current
// E-Mail?" first: No keeps the window and the draft, Yes closes as usual.
TEST_F(MainWindowTest, ClosingWithADraftAsksFirst)
{
    const struct {
        const char* name;
        std::function<void()> close;
    } ways[] = {
        {"F3", [this] { press(Qt::Key_F3); }},
        {"Exit", [this] { choose(SC_CLOSE); }},
        {"the frame's Close", [] { main_window.main_frame->close(); }},
    };
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        script.boxes.clear();
        script.box_answers = {MBID_NO};
        way.close();
        settle();
        ASSERT_EQ(script.box_ids(), std::vector<StringId>{STR_ABORT_CURRENT_EMAIL});
        EXPECT_EQ(script.boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        EXPECT_FALSE(quit_posted());
        EXPECT_TRUE(main_window.main_frame->isVisible());
        EXPECT_EQ(view_text(), "Dear Bob");
    }

    script.boxes.clear();
    script.box_answers = {MBID_YES};
    press(Qt::Key_F3);
    EXPECT_EQ(script.box_ids(), std::vector<StringId>{STR_ABORT_CURRENT_EMAIL});
    EXPECT_TRUE(quit_posted());
    EXPECT_FALSE(mailbox_open());
}

TEST_F(MainWindowTest, ClosingWithoutNewMailRewritesTheMailbox)
{
    start_on_three_messages();
    press(Qt::Key_Delete);  // message 2
    choose(SC_CLOSE);
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_TRUE(quit_posted());
    std::string on_disk = read_file(mailbox_path());
    EXPECT_EQ(on_disk.find("Net meeting"), std::string::npos);
    EXPECT_NE(on_disk.find("Subject: Coax"), std::string::npos);
    EXPECT_FALSE(mailbox_open());
}
