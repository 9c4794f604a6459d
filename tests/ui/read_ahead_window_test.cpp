// The window's side of the mailbox read ahead: the work that waits for the
// list to be drawn runs after its paint, once, or after a while when the
// list is never drawn; and a start with no arguments lists the mailbox from
// the scan and writes the copy once the list is on the screen.

#include <QMainWindow>

#include "app/startup.h"
#include "main_window_fixture.h"
#include "mailbox/mailbox.h"
#include "ui/main_window.h"
#include "ui/summary_list.h"

namespace {

class ReadAheadWindowTest : public MainWindowTest {};

}  // namespace

TEST_F(ReadAheadWindowTest, WorkAfterTheListIsDrawnRunsOnceAfterItsPaint)
{
    start_on_three_messages();
    int runs = 0;
    script.after_list_drawn([&] { ++runs; });
    EXPECT_EQ(runs, 0) << "ran before the list was drawn";
    main_window.summary_list->viewport()->repaint();
    EXPECT_EQ(runs, 0) << "ran inside the paint";
    settle();
    EXPECT_EQ(runs, 1);
    main_window.summary_list->viewport()->repaint();
    settle();
    QTest::qWait(300);
    EXPECT_EQ(runs, 1) << "ran again at a later paint or at the wait's end";
}

TEST_F(ReadAheadWindowTest, WorkAfterTheListIsDrawnRunsWhenTheListIsNeverDrawn)
{
    start_on_three_messages();
    main_window.main_frame->hide();
    settle();
    int runs = 0;
    script.after_list_drawn([&] { ++runs; });
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 5000)) << "a hidden window waited for ever";
    EXPECT_EQ(runs, 1);
}

// The program's own start: the list from the scan, the lock held until the
// list has been drawn and the copy written.
TEST_F(ReadAheadWindowTest, AStartWithNoArgumentsListsFromTheScan)
{
    configure();
    write_mailbox(three_messages);
    char program[] = "tovik";
    char* argv[] = {program, nullptr};
    begin_reading_ahead(1, argv);
    save_arguments(1, argv);
    start_up_request();
    EXPECT_TRUE(mailbox_state.working_copy.pending());
    EXPECT_TRUE(file_exists(spool + "/fred.lck"));
    ASSERT_EQ(list_lines().size(), 3u);
    EXPECT_EQ(list_lines()[1].substr(0, 5), " N  2");
    EXPECT_TRUE(QTest::qWaitFor([] { return !mailbox_state.working_copy.pending(); }, 5000));
    EXPECT_FALSE(file_exists(spool + "/fred.lck"));
    EXPECT_TRUE(script.boxes.empty());
    open_line(2);
    EXPECT_NE(view_text().find("Spare coax?"), std::string::npos);
}
