// Locking, opening, noticing and taking in new mail, and start-up's mailbox.

#include <string>
#include <vector>

#include "settings/settings.h"
#include "platform/files.h"
#include "support/mailbox_fixture.h"

namespace {

class OpenTest : public MailboxTest {
protected:
    std::string lock_file() const { return spool + "/fred.lck"; }
    void append_mailbox(std::string_view text) { dir.write("spool/fred.txt", mailbox_bytes() + crlf(text)); }
};

TEST_F(OpenTest, LockIsTakenWhenFree)
{
    setup();
    EXPECT_EQ(lock_mailbox(), 0);
    EXPECT_TRUE(file_exists(lock_file()));
    EXPECT_TRUE(ws.boxes.empty());
}

TEST_F(OpenTest, BusyLockAsksUntilAbort)
{
    setup();
    open_text("From a\n\nx\n");
    dir.write("spool/fred.lck", "");
    ws.box_answers = {MBID_RETRY, MBID_IGNORE};  // then the default: Abort
    EXPECT_EQ(lock_mailbox(), 1);
    EXPECT_EQ(ws.box_ids(), (std::vector<StringId>{STR_MAIL_FILE_BUSY, STR_MAIL_FILE_BUSY, STR_MAIL_FILE_BUSY}));
    EXPECT_EQ(ws.boxes[0].text, "Mail file is busy");
    EXPECT_EQ(ws.boxes[0].style, MB_ABORTRETRYIGNORE | MB_ERROR);
    // Giving up closes the mailbox; the other program's lock stays.
    EXPECT_FALSE(mailbox_open());
    EXPECT_TRUE(file_exists(lock_file()));
}

TEST_F(OpenTest, NamesLongerThanEightCharactersShareALock)
{
    setup();
    EXPECT_EQ(create_lock(spool, "abcdefghij"), 0);
    EXPECT_TRUE(file_exists(spool + "/abcdefgh.lck"));
    EXPECT_EQ(create_lock(spool, "abcdefghXY"), -1);
}

TEST_F(OpenTest, AbsentFileOpensNothingQuietly)
{
    setup();
    EXPECT_EQ(open_mailbox(), 0);
    EXPECT_FALSE(mailbox_open());
    EXPECT_EQ(mailbox_changed(), 0);
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_TRUE(ws.boxes.empty());
    // Its first mail is to be announced all the same.
    EXPECT_EQ(ws.requests, (std::vector<std::pair<int, std::string>>{{REQUEST_ADVISE, "fred"}}));
}

// A spool mailbox whose file is not there (no mail yet, or every message
// deleted and the file removed) is watched for: the first delivery is
// noticed and opens it, by the timer's way or the announcement's alike.
TEST_F(OpenTest, AnAbsentSpoolMailboxIsOpenedWhenMailComes)
{
    setup();
    ws.list_lines = {"DY  1 gone"};
    ASSERT_EQ(open_mailbox(), 0);
    build_summary_list();
    EXPECT_TRUE(ws.list_lines.empty());

    write_mailbox(message("From a", {"Subject: first"}, "1\n"));
    dir.write("spool/fred.lck", "");  // still being delivered
    EXPECT_EQ(mailbox_changed(), 1);
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_FALSE(mailbox_open());
    EXPECT_TRUE(file_exists(lock_file())) << "not ours to remove";

    ::unlink(lock_file().c_str());
    EXPECT_EQ(absorb_new_mail(), 1);
    ASSERT_TRUE(mailbox_open());
    EXPECT_EQ(mailbox_state.message_count, 1);
    ASSERT_EQ(ws.list_lines.size(), 1u);
    EXPECT_EQ(ws.list_lines[0].substr(0, 5), " N  1");
    EXPECT_FALSE(file_exists(lock_file()));
    EXPECT_EQ(mailbox_changed(), 0);
    EXPECT_TRUE(ws.boxes.empty());

    // The mailbox emptied and removed by a rewrite is watched for again.
    mark_deleted(1);
    ASSERT_EQ(reload_mailbox(), 0);
    EXPECT_FALSE(file_exists(mailbox_path()));
    EXPECT_TRUE(ws.list_lines.empty());
    write_mailbox(message("From b", {}, "2\n"));
    EXPECT_EQ(mailbox_changed(), 1);
    EXPECT_EQ(absorb_new_mail(), 1);
    EXPECT_EQ(mailbox_state.message_count, 1);
}

TEST_F(OpenTest, OnlyTheAbsentSpoolMailboxStillNamedIsWatched)
{
    setup();
    ASSERT_EQ(open_mailbox(), 0);
    mailbox_state.mailbox_path = spool + "/ann.txt";  // another mailbox chosen since
    write_mailbox(message("From a", {}, "1\n"));
    dir.write("spool/ann.txt", crlf(message("From a", {}, "1\n")));
    EXPECT_EQ(mailbox_changed(), 0);
    EXPECT_EQ(absorb_new_mail(), 0);

    const std::string plain = dir / "box";
    mailbox_state.mailbox_path = plain;
    mailbox_state.is_plain_file = 1;
    ASSERT_EQ(open_mailbox(), 0);
    dir.write("box", crlf(message("From a", {}, "1\n")));
    EXPECT_EQ(mailbox_changed(), 0);
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_FALSE(mailbox_open());
}

// Start-up may have stopped at the index: an open tries it again, and
// refuses as start-up did while it still does not fit.
TEST_F(OpenTest, OpeningWithoutAnIndexAllocatesItFirst)
{
    setup();
    write_mailbox(message("From a", {}, "1\n") + message("From b", {}, "2\n"));
    mailbox_state.index.reset();
    mailbox_state.index_capacity = 0;
    mail_settings.capacity = 6000;
    EXPECT_EQ(open_mailbox(), -1);
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_ROOM});
    EXPECT_FALSE(mailbox_open());

    ws.boxes.clear();
    mail_settings.capacity = 51;  // as the Configure dialog would change it
    EXPECT_EQ(open_mailbox(), 0);
    EXPECT_EQ(mailbox_state.message_count, 2);
    EXPECT_TRUE(ws.boxes.empty());
}

TEST_F(OpenTest, OpenStartsAtTheFirstUnreadAndAsksForAnnouncements)
{
    struct Row {
        const char* name;
        std::vector<bool> read;
        int current;
    };
    const Row rows[] = {
        {"first unread in the middle", {true, true, false, false}, 3},
        {"all read", {true, true}, 1},
        {"none", {}, 1},
    };
    setup();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        close_working_copy();
        ws.requests.clear();
        std::string text;
        for (bool r : row.read)
            text += message("From x", {r ? "Status: R" : "X: y"}, "b\n");
        open_text(text);
        EXPECT_EQ(mailbox_state.current_message, row.current);
        EXPECT_FALSE(mailbox_state.marks_changed);
        EXPECT_FALSE(mailbox_state.message_shown);
        EXPECT_EQ(ws.requests, (std::vector<std::pair<int, std::string>>{{REQUEST_ADVISE, "fred"}}));
    }

    // A plain file with no mailbox name asks for nothing.
    close_working_copy();
    ws.requests.clear();
    mailbox_state.mailbox_name.clear();
    open_text("From a\n\nb\n");
    EXPECT_TRUE(ws.requests.empty());
}

TEST_F(OpenTest, NewMailIsNoticedAndTakenIn)
{
    setup();
    open_text(message("From a", {"Subject: old"}, "1\n"));
    const int current = mailbox_state.current_message;
    EXPECT_EQ(mailbox_changed(), 0);

    append_mailbox("junk before\n" + message("From b", {"Status: R", "Subject: new"}, "2\n") +
                   message("From c", {}, "3\n"));
    EXPECT_EQ(mailbox_changed(), 1);
    ws.list_log.clear();
    EXPECT_EQ(absorb_new_mail(), 1);
    expect_index_invariants();
    ASSERT_EQ(mailbox_state.message_count, 3);
    EXPECT_EQ(message_bytes(2), "From b\nSubject: new\n\n2\n");
    EXPECT_EQ(mailbox_state.index[2].flags, MSG_READ);
    EXPECT_EQ(message_bytes(3), "From c\n\n3\n");
    EXPECT_EQ(mailbox_changed(), 0);
    // Neither the list nor the current message moves, and the lock is free.
    EXPECT_TRUE(ws.list_log.empty());
    EXPECT_EQ(mailbox_state.current_message, current);
    EXPECT_FALSE(file_exists(lock_file()));
    EXPECT_TRUE(ws.boxes.empty());
}

// The index is full (maxlet 3: four messages) and the user has marked some:
// new mail that does not fit is told once per delivery and waits in the
// file; the mailbox stays open with every mark.
TEST_F(OpenTest, NewMailPastTheIndexLimitWaitsAndTheMarksStay)
{
    setup("maxlet 3\n");
    std::string four;
    for (int i = 1; i <= 4; ++i)
        four += message("From x" + std::to_string(i), {}, "b\n");
    open_text(four);
    display_message(1);
    mark_deleted(2);
    const std::string before = working_copy_bytes();

    append_mailbox(message("From late", {}, "late\n"));
    EXPECT_EQ(mailbox_changed(), 1);
    absorb_new_mail();
    ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_MAILBOX_FULL});
    ASSERT_TRUE(mailbox_open());
    EXPECT_EQ(mailbox_state.message_count, 4);
    EXPECT_EQ(working_copy_bytes(), before);
    EXPECT_EQ(mailbox_state.index[1].flags, MSG_READ);
    EXPECT_EQ(mailbox_state.index[2].flags, MSG_DELETED);
    EXPECT_TRUE(mailbox_state.marks_changed);
    EXPECT_FALSE(file_exists(lock_file()));

    // Told once: the next rounds find the same mail waiting.
    absorb_new_mail();
    absorb_new_mail();
    EXPECT_EQ(ws.boxes.size(), 1u);
    // Another delivery is told again.
    append_mailbox(message("From later", {}, "later\n"));
    absorb_new_mail();
    EXPECT_EQ(ws.box_ids(), (std::vector<StringId>{STR_MAILBOX_FULL, STR_MAILBOX_FULL}));
    EXPECT_EQ(mailbox_state.message_count, 4);
    EXPECT_EQ(mailbox_state.index[2].flags, MSG_DELETED);
}

TEST_F(OpenTest, NewMailWaitsWhileTheLockIsBusy)
{
    setup();
    open_text(message("From a", {}, "1\n"));
    append_mailbox(message("From b", {}, "2\n"));
    dir.write("spool/fred.lck", "");
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_EQ(mailbox_state.message_count, 1);
    EXPECT_TRUE(file_exists(lock_file()));  // not ours to remove
    EXPECT_TRUE(ws.boxes.empty());

    ::unlink(lock_file().c_str());
    EXPECT_EQ(absorb_new_mail(), 1);
    EXPECT_EQ(mailbox_state.message_count, 2);
}

TEST_F(OpenTest, PlainFileNewMailIgnoresLocks)
{
    setup();
    const std::string path = dir.write("box", crlf(message("From a", {}, "1\n")));
    mailbox_state.mailbox_path = path;
    mailbox_state.is_plain_file = 1;
    ASSERT_EQ(open_mailbox(), 0);
    dir.write("spool/fred.lck", "");
    dir.write("box", read_file(path) + crlf(message("From b", {}, "2\n")));
    EXPECT_EQ(absorb_new_mail(), 1);
    EXPECT_EQ(mailbox_state.message_count, 2);
}

TEST_F(OpenTest, StatusFailureIsReportedAsUnchanged)
{
    setup();
    open_text(message("From a", {}, "1\n"));
    ::unlink(mailbox_path().c_str());
    EXPECT_EQ(mailbox_changed(), 0);
    ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ACCESS});
    EXPECT_EQ(ws.boxes[0].text, "Unable to access " + mailbox_path());
    EXPECT_EQ(ws.boxes[0].style, MB_OK | MB_ERROR);
}

TEST_F(OpenTest, StartUpReadsAndListsTheMailbox)
{
    setup();
    write_mailbox(message("From a", {"Subject: hello"}, "1\n"));
    EXPECT_EQ(open_startup_mailbox(), 0);
    EXPECT_TRUE(mailbox_open());
    EXPECT_EQ(ws.list_lines.size(), 1u);
    EXPECT_FALSE(file_exists(lock_file()));
}

TEST_F(OpenTest, StartUpEndsTheProcessWhenTheMailboxCannotBeTaken)
{
    // Lock given up.
    setup();
    write_mailbox(message("From a", {}, "1\n"));
    dir.write("spool/fred.lck", "");
    try {
        open_startup_mailbox();
        ADD_FAILURE() << "no exit";
    } catch (const ProcessExited& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_MAIL_FILE_BUSY});
    ::unlink(lock_file().c_str());

    // Unreadable: too many messages. The lock is removed all the same.
    reset_all_records();
    ws.boxes.clear();
    setup("maxlet 0\n");
    write_mailbox(message("From a", {}, "1\n") + message("From b", {}, "2\n"));
    try {
        open_startup_mailbox();
        ADD_FAILURE() << "no exit";
    } catch (const ProcessExited& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_MAILBOX_FULL});
    EXPECT_FALSE(file_exists(lock_file()));
}

TEST_F(OpenTest, StartUpNeverLocksAPlainFile)
{
    setup();
    mailbox_state.mailbox_path = dir.write("box", crlf(message("From a", {}, "1\n")));
    mailbox_state.is_plain_file = 1;
    dir.write("spool/fred.lck", "");
    EXPECT_EQ(open_startup_mailbox(), 0);
    EXPECT_TRUE(ws.boxes.empty());
    EXPECT_EQ(mailbox_state.message_count, 1);
    EXPECT_TRUE(file_exists(lock_file()));
}

// A mailbox file that is there but cannot be read is not an empty mailbox:
// the user is told, with its path. Only an absent file opens quietly.
TEST_F(OpenTest, UnreadableMailboxIsReported)
{
    setup();
    write_mailbox(message("From a", {}, "1\n"));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(spool.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mailbox_path().c_str(), 0), 0);
    expect_as_ordinary_user([this]() -> std::string {
        if (open_mailbox() != -1)
            return "open did not fail";
        if (mailbox_open())
            return "a mailbox is open";
        if (ws.box_ids() != std::vector<StringId>{STR_UNABLE_TO_ACCESS} ||
            ws.boxes[0].text != "Unable to access " + mailbox_path())
            return "wrong message";
        return {};
    });
}

// Where no lock file can be made (a spool directory we may not write),
// waiting would not help: the lock's path is named instead of "busy", and
// an open mailbox stays open with its marks.
TEST_F(OpenTest, LockThatCannotBeMadeIsNamed)
{
    setup();
    open_text(message("From a", {}, "1\n"));
    mark_deleted(1);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(spool.c_str(), 0555), 0);
    expect_as_ordinary_user([this]() -> std::string {
        if (lock_mailbox() != -1)
            return "the lock was not given up";
        if (ws.box_ids() != std::vector<StringId>{STR_UNABLE_TO_ACCESS} ||
            ws.boxes[0].text != "Unable to access " + lock_file())
            return "wrong message: " + (ws.boxes.empty() ? std::string("none") : ws.boxes[0].text);
        if (!mailbox_open() || mailbox_state.index[1].flags != MSG_DELETED)
            return "mailbox closed or marks lost";
        return {};
    });
    ::chmod(spool.c_str(), 0755);
}

}  // namespace
