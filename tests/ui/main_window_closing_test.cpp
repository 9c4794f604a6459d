// The main window's closing, whoever asks for it (F3, Exit, the frame's
// Close, an end signal), and the work that boxes hold back while they wait
// for their answer.

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

#include "dialog_test_support.h"
#include "main_window_fixture.h"
#include "window_shown.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "ui/main_window.h"
#include "platform/message_box.h"

namespace {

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

// Work held back by a box or dialog runs as soon as the last one has
// closed, whichever it was: nothing looks for it later.
TEST_F(MainWindowTest, HeldBackWorkRunsOnceTheDialogCloses)
{
    start_on_three_messages();
    show_real_boxes();
    const struct {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"a box", [] { show_message(STR_APPENDED, MB_OK | MB_INFORMATION, "mbox"); }},
        {"Open MailBox", [] { dispatch_command(CMD_OPEN); }},
        {"Configure", [] { dispatch_command(CMD_CONFIGURE); }},
        {"Unsent", [] { dispatch_command(CMD_UNSENT); }},
        {"About", [] { dispatch_command(CMD_ABOUT); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bool ran = false;
        bool ran_inside = true;
        with_modal_dialog(
            [&](QDialog& dialog) {
                run_when_answered([&] { ran = true; });
                ran_inside = ran;
                dialog.reject();
            },
            [&] {
                way.open();
                return 0;
            });
        EXPECT_FALSE(ran_inside);
        settle();
        EXPECT_TRUE(ran);
        back_to_main_window();
    }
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

// Handlers and held-back work belong to the window they were registered
// with: a new window starts without them, as the program did.
TEST_F(MainWindowTest, DestroyingTheWindowDropsWhatItKept)
{
    start_on_three_messages();
    int calls = 0;
    set_command_handler(CMD_HELP_INDEX, [&] { ++calls; });
    set_client_request_handler(REQUEST_ADVISE, [&](const std::string&) { ++calls; });
    main_window.network_link_active = true;
    main_window.network_link_round = [&] { ++calls; };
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
