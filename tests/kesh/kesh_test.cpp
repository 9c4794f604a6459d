// The network stand-in's delivery into spool mailboxes.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "support/kesh_support.h"
#include "support/mailbox_fixture.h"
#include "platform/message_box.h"
#include "support/second_user.h"

namespace {

class KeshTest : public MailboxTest {
protected:
    void SetUp() override
    {
        MailboxTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        setup();
    }
};

TEST_F(KeshTest, DeliversFromStandardInputWithAFromLine)
{
    ASSERT_EQ(run_kesh({"deliver", "fred"}, "From: Joe <joe@far>\nSubject: hi\n\nbody\nFrom the start\n"), 0);
    const std::string box = mailbox_bytes();
    const size_t first_end = box.find("\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(box.substr(0, 13), "From joe@far ");
    // A body line beginning "From " is quoted, so the message stays whole.
    EXPECT_EQ(box.substr(first_end),
              "\r\nFrom: Joe <joe@far>\r\nSubject: hi\r\n\r\nbody\r\n>From the start\r\n\r\n");
    EXPECT_FALSE(file_exists(spool + "/fred.lck"));
}

TEST_F(KeshTest, DeliversFilesWithEitherLineEndAlike)
{
    const std::string lf = dir.write("m-lf", "From joe Mon Dec 21 10:36:55 1992\nSubject: a\n\nline\n");
    const std::string cr = dir.write("m-cr", crlf("From joe Mon Dec 21 10:36:55 1992\nSubject: a\n\nline\n"));
    ASSERT_EQ(run_kesh({"deliver", "fred", lf}), 0);
    ASSERT_EQ(run_kesh({"deliver", "fred", cr}), 0);
    const std::string one = crlf("From joe Mon Dec 21 10:36:55 1992\nSubject: a\n\nline\n\n");
    EXPECT_EQ(mailbox_bytes(), one + one);

    ASSERT_EQ(open_mailbox(), 0);
    EXPECT_EQ(mailbox_state.message_count, 2);
}

TEST_F(KeshTest, ClosesAHeaderSectionWithoutItsEmptyLine)
{
    // Otherwise the next message's "From " line would count as a header.
    ASSERT_EQ(run_kesh({"deliver", "fred"}, "From a x\nSubject: only headers"), 0);
    ASSERT_EQ(run_kesh({"deliver", "fred"}, "From b x\nSubject: next\n\nbody\n"), 0);
    ASSERT_EQ(open_mailbox(), 0);
    EXPECT_EQ(mailbox_state.message_count, 2);
}

// A mailbox whose last message ends inside its header section (another
// program wrote it so) would take the next "From " line in as a header.
TEST_F(KeshTest, ClosesAHeaderSectionTheMailboxLeftOpen)
{
    const std::string long_line(255, 'X');
    const struct Row {
        const char* name;
        std::string before;
        std::string after;  // before, up to the new "From " line
    } rows[] = {
        {"the last message has no empty line", "From a x\r\nSubject: only headers\r\n",
         "From a x\r\nSubject: only headers\r\n\r\n"},
        {"nor a last line end", "From a x\r\nSubject: no end", "From a x\r\nSubject: no end\r\n\r\n"},
        {"a body: nothing added", "From a x\r\n\r\nbody\r\n", "From a x\r\n\r\nbody\r\n"},
        {"a header line of 255 characters ends the section as the reader reads it",
         "From a x\r\n" + long_line + "\r\n", "From a x\r\n" + long_line + "\r\n"},
        {"a \"From \" line inside the open section starts nothing", "From a x\r\nFrom b y\r\n",
         "From a x\r\nFrom b y\r\n\r\n"},
        {"text before any message", "no message\r\n", "no message\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        close_working_copy();
        dir.write("spool/fred.txt", row.before);
        ASSERT_EQ(run_kesh({"deliver", "fred"}, "From b x\nSubject: two\n\nbody\n"), 0);
        EXPECT_EQ(mailbox_bytes(), row.after + crlf("From b x\nSubject: two\n\nbody\n\n"));
        ASSERT_EQ(open_mailbox(), 0);
        const int before = row.before.rfind("From ", 0) == 0 ? 1 : 0;
        ASSERT_EQ(mailbox_state.message_count, before + 1);
        EXPECT_EQ(message_bytes(before + 1), "From b x\nSubject: two\n\nbody\n\n");
    }
}

TEST_F(KeshTest, StartsOnANewLineAfterAFileWithoutItsLastLineEnd)
{
    // Glued to the last line, the "From " line would begin no message.
    dir.write("spool/fred.txt", "From a x\r\nSubject: one\r\n\r\nno end");
    ASSERT_EQ(run_kesh({"deliver", "fred"}, "From b x\nSubject: two\n\nbody\n"), 0);
    EXPECT_EQ(mailbox_bytes(), crlf("From a x\nSubject: one\n\nno end\nFrom b x\nSubject: two\n\nbody\n\n"));
    ASSERT_EQ(open_mailbox(), 0);
    EXPECT_EQ(mailbox_state.message_count, 2);
}

TEST_F(KeshTest, QuotesEveryFromTheReaderWouldTakeForAMessage)
{
    // The reader takes lines in pieces of 255 characters: a piece may begin
    // "From ", and a header line of 255 characters ends the header section.
    const std::string x255(255, 'x');
    struct Row {
        const char* name;
        std::string raw;
        std::string stored;  // as it stands in the mailbox, LF for CR LF
    } rows[] = {
        {"a body line with From after 255 characters",
         "From a x\nSubject: s\n\n" + x255 + "From here\n",
         "From a x\nSubject: s\n\n" + x255 + ">From here\n\n"},
        {"a header line of 255 characters ends the header section",
         "From a x\n" + x255 + "\nFrom b\n\nbody\n",
         "From a x\n" + x255 + "\n>From b\n\nbody\n\n"},
        {"a body line with From where no piece begins",
         "From a x\n\n" + std::string(10, 'y') + "From here\n",
         "From a x\n\n" + std::string(10, 'y') + "From here\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(mailbox_path().c_str());
        ASSERT_EQ(run_kesh({"deliver", "fred"}, row.raw), 0);
        EXPECT_EQ(mailbox_bytes(), crlf(row.stored));
        ASSERT_EQ(open_mailbox(), 0);
        EXPECT_EQ(mailbox_state.message_count, 1);
        close_working_copy();
    }
}

TEST_F(KeshTest, WaitsForABusyLockAndLeavesItAlone)
{
    dir.write("spool/fred.lck", "");
    EXPECT_EQ(run_kesh({"deliver", "-w", "0.2", "fred"}, "Subject: x\n\nbody\n"), 75);
    EXPECT_TRUE(file_exists(spool + "/fred.lck"));
    EXPECT_FALSE(file_exists(mailbox_path()));
}

// Under ulimit -f a write past the limit fails and the delivery is taken
// back whole, wherever the limit falls.
TEST_F(KeshTest, FileSizeLimitLeavesNoCutMessageAndNoLock)
{
    const std::string before = crlf("From a x\nSubject: one\n\nbody\n\n");
    const std::string message = "From b x\nSubject: two\n\n" + std::string(3000, 'b') + "\n";
    const std::string whole = before + crlf(message + "\n");
    for (size_t limit = before.size() + 1; limit < whole.size(); limit += 97) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        dir.write("spool/fred.txt", before);
        ProgramResult r = run_kesh_program({"deliver", "-w", "0", "fred"}, message, limit);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(mailbox_bytes(), before);
        EXPECT_FALSE(file_exists(spool + "/fred.lck"));
    }
    ProgramResult r = run_kesh_program({"deliver", "fred"}, message, whole.size());
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(mailbox_bytes(), whole);
}

TEST_F(KeshTest, TakesOverALockLeftByAKilledProgram)
{
    leave_lock_of_ended_process(spool, "fred");
    ProgramResult r = run_kesh_program({"deliver", "-w", "0", "fred"}, "Subject: x\n\nbody\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "kesh: Took over " + spool + "/fred.lck, left by a program that has ended\n");
    EXPECT_FALSE(file_exists(spool + "/fred.lck"));
    ASSERT_EQ(open_mailbox(), 0);
    EXPECT_EQ(mailbox_state.message_count, 1);
}

// A FIFO or a device in a mailbox's place is refused at once: nothing
// waits in it, nothing is written and the lock goes.
TEST_F(KeshTest, AMailboxThatIsNoPlainFileIsRefusedAtOnce)
{
    const std::string box = spool + "/fred.txt";
    struct Row {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {"a FIFO", [&] { ::mkfifo(box.c_str(), 0660); }},
        {"our link to /dev/zero", [&] { ::symlink("/dev/zero", box.c_str()); }},
        {"a directory", [&] { std::filesystem::create_directory(box); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(box);
        row.plant();
        ProgramResult r = run_kesh_program({"deliver", "-w", "0", "fred"}, "Subject: x\n\nbody\n");
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.error, "kesh: " + box + " is not a plain file: nothing delivered\n");
        EXPECT_FALSE(file_exists(spool + "/fred.lck"));
    }
}

// Another member of the spool's group plants a link in a mailbox's place:
// the network program, run as root, must neither append through it nor
// make the file it names.
TEST_F(KeshTest, ALinkAnotherUserPlantedIsNotFollowed)
{
    SecondUser mallory;
    SKIP_WITHOUT(mallory);
    const std::string script = dir.write("script", "#!/bin/sh\ntrue\n");
    ::chmod(script.c_str(), 0700);
    struct Row {
        const char* name;
        std::string target;
    } rows[] = {
        {"to a root-only script", script},
        {"dangling", dir / "made-by-kesh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string link = spool + "/root.txt";
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(row.target.c_str(), link.c_str()), 0);
        ASSERT_TRUE(mallory.own(link));
        ProgramResult r = run_kesh_program({"deliver", "-w", "0", "root"}, "Subject: x\n\nrm -rf /\n");
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.error, "kesh: " + link + " is a link another user made: nothing delivered\n");
        EXPECT_EQ(read_file(script), "#!/bin/sh\ntrue\n");
        EXPECT_FALSE(file_exists(dir / "made-by-kesh"));
        EXPECT_FALSE(file_exists(spool + "/root.lck"));
    }
    // A link of its own (root's) is followed.
    const std::string mine = dir.write("mine", "");
    std::filesystem::remove(spool + "/root.txt");
    ASSERT_EQ(::symlink(mine.c_str(), (spool + "/root.txt").c_str()), 0);
    EXPECT_EQ(run_kesh({"deliver", "-w", "0", "root"}, "Subject: x\n\nbody\n"), 0);
    EXPECT_NE(read_file(mine).find("\r\nbody\r\n"), std::string::npos);
}

TEST_F(KeshTest, CutsNamesToEightAndRejectsBadUse)
{
    ASSERT_EQ(run_kesh({"deliver", "fredericks"}, "Subject: x\n\nbody\n"), 0);
    EXPECT_TRUE(file_exists(spool + "/frederic.txt"));
    EXPECT_EQ(run_kesh({"deliver"}), 64);
    EXPECT_EQ(run_kesh({"deliver", "../x"}, "x"), 64);
    // Names that would hide the file, or put control characters into its
    // name and onto the terminal, are refused; the name is shown escaped.
    for (const std::string& name : {std::string(".fred"), std::string("a\\b"), std::string("\x1b]0;pwn\x07"),
                                    std::string("tab\tx"), std::string("\x7f")}) {
        SCOPED_TRACE(name);
        ProgramResult r = run_kesh_program({"deliver", name}, "x");
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.error, "kesh: bad mailbox name '" + printable_text(name) + "'\n");
    }
    EXPECT_EQ(spool_entries(), std::vector<std::string>{"frederic.txt"});
    EXPECT_EQ(run_kesh({"deliver", "-w", "nan", "fred"}, "x"), 64);  // would never time out
    EXPECT_EQ(run_kesh({"fly"}), 64);
    EXPECT_EQ(run_kesh({"deliver", "fred", dir / "no-such-file"}), 74);
}

}  // namespace
