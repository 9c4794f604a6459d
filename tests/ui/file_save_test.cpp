// File Save and closing from the main window, with mail arriving the moment
// the mailbox lock is let go and with rewrites that fail.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QMainWindow>

#include "main_window_fixture.h"
#include "mailbox/mailbox.h"
#include "ui/main_window.h"

namespace {

std::string late_message(int k)
{
    return "From: dan@far\nSubject: late-" + std::to_string(k) + "\n\nhello " + std::to_string(k) + "\n";
}

struct SaveCase {
    const char* name;
    rlim_t limit;  // on our writes while File Save runs
    std::vector<StringId> boxes;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class FileSaveRace : public MainWindowTest, public testing::WithParamInterface<SaveCase> {};

// Mail delivered as soon as File Save lets go of the lock (after the
// rewrite, and after the reading again) is taken in by the next poll: the
// mailbox's size must not be taken for where reading stopped.
TEST_P(FileSaveRace, MailDeliveredAsTheLockGoesIsTakenInLater)
{
    const SaveCase& c = GetParam();
    start_on_three_messages();
    press(Qt::Key_Delete);  // message 2: the rewrite has work to do
    int delivered = 0;
    set_unlock_hook_for_tests([&] {
        FileSizeLimit lifted(RLIM_INFINITY);  // the network program has room
        deliver(late_message(++delivered));
    });
    {
        FileSizeLimit limit(c.limit);
        choose(CMD_FILE_SAVE);
    }
    set_unlock_hook_for_tests(nullptr);
    EXPECT_EQ(script.box_ids(), c.boxes);
    ASSERT_TRUE(mailbox_open());
    ASSERT_GT(delivered, 0);

    const int before = mailbox_state.message_count;
    EXPECT_EQ(mailbox_changed(), 1) << "the last delivery is still to be taken in";
    new_mail_timer_tick();
    EXPECT_EQ(mailbox_state.message_count, before + 1);
    EXPECT_EQ(close_mailbox(), 0);
    const std::string box = read_file(mailbox_path());
    for (int k = 1; k <= delivered; ++k)
        EXPECT_EQ(occurrences(box, "Subject: late-" + std::to_string(k) + "\r\n"), 1u) << k;
    EXPECT_EQ(occurrences(box, "Subject: Net meeting"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, FileSaveRace,
    testing::Values(SaveCase{"Succeeding", RLIM_INFINITY, {}}, SaveCase{"Failing", 10, {STR_UNABLE_TO_ALLOCATE_FILE}}),
    [](const testing::TestParamInfo<SaveCase>& row) { return std::string(row.param.name); });

// Abort on "Mail file is busy" closes the mailbox without its marks: its
// lines had stayed in the list ("DN 5"), Enter showed an empty view, and
// the deletions were gone without a word.
TEST_F(MainWindowTest, AbortOnABusyMailboxEmptiesTheListAndSaysTheMarksAreLost)
{
    struct Row {
        const char* name;
        std::function<void()> act;
    } rows[] = {
        {"File Save", [this] { choose(CMD_FILE_SAVE); }},
        {"Open MailBox", [this] {
             script.dialog_answers.push_back(choose_mailbox("ann"));
             choose(CMD_OPEN);
         }},
        {"Exit", [] { main_window.main_frame->close(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake_window();
        script.boxes.clear();
        std::filesystem::remove(spool + "/fred.lck");
        start_on_three_messages();
        press(Qt::Key_Delete);  // message 2
        ASSERT_EQ(list_lines().at(1).substr(0, 1), "D");
        const std::string before = read_file(mailbox_path());
        dir.write("spool/fred.lck", "");  // the network program's: never taken over
        script.box_answers = {MBID_ABORT};
        row.act();
        settle();
        EXPECT_EQ(script.box_ids(), (std::vector<StringId>{STR_MAIL_FILE_BUSY, STR_CLOSED_MARKS_NOT_WRITTEN}));
        EXPECT_EQ(script.last_box()->text, "fred closed without writing back its marks");
        EXPECT_FALSE(mailbox_open());
        if (main_window.summary_list) {
            EXPECT_EQ(list_lines(), std::vector<std::string>{});
        }
        EXPECT_EQ(read_file(mailbox_path()), before);
        EXPECT_TRUE(file_exists(spool + "/fred.lck")) << "not ours to remove";
    }
}

// A start-up that stopped before a mailbox was opened leaves nothing to
// lock or write: Exit and File Save had asked for "/spool/mail/.lck".
TEST_F(MainWindowTest, AfterAFailedStartUpNothingIsLockedOrWritten)
{
    struct Row {
        const char* name;
        std::string config;  // "" for none at all
        StringId start_up_box;
        CommandId command;
    } rows[] = {
        {"no configuration file, then Exit", "", STR_CANNOT_OPEN_SETTINGS, SC_CLOSE},
        {"no configuration file, then File Save", "", STR_CANNOT_OPEN_SETTINGS, CMD_FILE_SAVE},
        {"the spool is missing, then Exit", "smtp /nowhere/spool\nhost mybox\nuser fred\n", STR_UNABLE_TO_ACCESS,
         SC_CLOSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remake_window();
        script.boxes.clear();
        if (row.config.empty())
            ::setenv("TWRC", (dir / "missing.rc").c_str(), 1);
        else
            write_config(row.config);
        start();
        ASSERT_EQ(script.box_ids(), std::vector<StringId>{row.start_up_box});
        dispatch_command(row.command);
        settle();
        EXPECT_EQ(script.box_ids(), std::vector<StringId>{row.start_up_box}) << script.last_box()->text;
        EXPECT_EQ(quit_posted(), row.command == SC_CLOSE);
        EXPECT_FALSE(file_exists(spool + "/.lck"));
    }
}

// The same against the real network program, delivering while File Save
// runs over and over with a changed mark each time.
TEST_F(MainWindowTest, FileSaveCyclesLoseNoDelivery)
{
    start_on_three_messages();
    constexpr int deliveries = 60;
    std::atomic<int> failures {0};
    std::atomic<bool> done {false};
    std::thread network([&] {
        for (int k = 1; k <= deliveries; ++k) {
            const std::string file = dir.write("delivery-" + std::to_string(k) + ".txt", late_message(k));
            const std::string command =
                std::string("'") + TOVIK_BINARY_DIR + "/kesh/kesh' deliver fred '" + file + "'";
            if (std::system(command.c_str()) != 0)
                ++failures;
        }
        done = true;
    });
    int cycles = 0;
    while (!done || cycles < 3) {
        ++cycles;
        // Retry whenever the network program holds the lock.
        script.box_answers.assign(10000, MBID_RETRY);
        if (mailbox_open() && mailbox_state.message_count > 0) {
            if (mailbox_state.index[1].flags & MSG_READ) {
                mark_unread(1);
            } else {
                mailbox_state.index[1].flags |= MSG_READ;
                mailbox_state.marks_changed = true;
            }
        }
        choose(CMD_FILE_SAVE);
    }
    network.join();
    script.box_answers.assign(10000, MBID_RETRY);
    choose(CMD_FILE_SAVE);
    new_mail_timer_tick();
    mailbox_state.marks_changed = true;
    EXPECT_EQ(close_mailbox(), 0);

    EXPECT_EQ(failures, 0);
    const std::string box = read_file(mailbox_path());
    for (int k = 1; k <= deliveries; ++k)
        EXPECT_EQ(occurrences(box, "Subject: late-" + std::to_string(k) + "\r\n"), 1u) << "message " << k;
    for (StringId b : script.box_ids())
        EXPECT_EQ(b, STR_MAIL_FILE_BUSY);
}

struct CloseCase {
    const char* name;
    int answer;  // to the question
    bool quits;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosingAfterAFailedRewrite : public MainWindowTest, public testing::WithParamInterface<CloseCase> {};

// Closing when the mailbox cannot be written back: the failure is told, and
// the program asks before it ends without writing. No keeps the window and
// the mailbox with its marks, so the rewrite can be tried again.
TEST_P(ClosingAfterAFailedRewrite, AsksFirst)
{
    const CloseCase& c = GetParam();
    start_on_three_messages();
    press(Qt::Key_Delete);  // message 2
    const std::string on_disk = read_file(mailbox_path());
    script.box_answers = {MBID_OK, c.answer};
    {
        FileSizeLimit full(10);
        press(Qt::Key_F3);
    }
    EXPECT_EQ(script.box_ids(), (std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_FILE, STR_QUIT_WITHOUT_WRITING}));
    EXPECT_EQ(script.boxes.back().style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(quit_posted(), c.quits);
    EXPECT_EQ(read_file(mailbox_path()), on_disk);
    if (c.quits) {
        EXPECT_FALSE(mailbox_open());
        return;
    }
    ASSERT_TRUE(mailbox_open());
    EXPECT_EQ(mailbox_state.index[2].flags & MSG_DELETED, MSG_DELETED);
    // With room again, closing writes it back and ends.
    press(Qt::Key_F3);
    EXPECT_TRUE(quit_posted());
    EXPECT_EQ(read_file(mailbox_path()).find("Net meeting"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClosingAfterAFailedRewrite,
                         testing::Values(CloseCase{"No", MBID_NO, false}, CloseCase{"Yes", MBID_YES, true}),
                         [](const testing::TestParamInfo<CloseCase>& row) { return std::string(row.param.name); });

}  // namespace
