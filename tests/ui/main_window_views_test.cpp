// The main window driven by its commands and keys: start-up, the list,
// read and compose views with their menu states, the Edit items, stepping,
// marks, the keys and switching mailboxes.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>

#include <cstdlib>
#include <deque>
#include <functional>

#include "dialog_test_support.h"
#include "main_window_fixture.h"
#include "window_shown.h"
#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_mail_queue.h"
#include "ui/main_window.h"
#include "ui/summary_list.h"
#include "platform/message_box.h"

namespace {

const std::vector<CommandId> edit_items = {CMD_UNDO, CMD_CUT, CMD_COPY, CMD_PASTE, CMD_FIND, CMD_SELECT_ALL};

void open_edit_menu()
{
    QMenu* edit = main_window.main_menu->findChild<QMenu*>(QStringLiteral("menu_%1").arg(CMD_EDIT));
    ASSERT_NE(edit, nullptr);
    edit->popup(QPoint(0, 0));
    edit->hide();
}

}  // namespace

TEST_F(MainWindowTest, StartsInTheListViewSizedToEightyByTwentyFive)
{
    start_on_three_messages();
    EXPECT_EQ(shown_child(), Child::list);
    EXPECT_EQ(shown_title(), "fred");
    EXPECT_EQ(main_window.main_client->size(), QSize(80 * main_window.char_width, 25 * main_window.char_height));
    EXPECT_TRUE(QFontInfo(main_window.summary_list->font()).fixedPitch());
    SummaryList* list = main_window.summary_list;
    EXPECT_EQ(list->visualItemRect(0).height(), main_window.char_height + 2);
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

// A start-up that fails leaves the window open on an empty list, titled
// with the mailbox name as far as it was formed.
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
    QRect first = main_window.summary_list->visualItemRect(0);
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
