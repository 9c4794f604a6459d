// New mail in the main window: the timer takes it in and lists it, an
// emptied mailbox is opened again when mail comes, and restoring the window.

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

#include "main_window_fixture.h"
#include "window_shown.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "ui/main_window.h"
#include "ui/summary_list.h"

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
