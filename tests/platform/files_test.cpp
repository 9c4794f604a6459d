#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "platform/message_box.h"
#include "support/core_test.h"
#include "support/second_user.h"

TEST(Locks, ExclusiveCreateAndTheEightCharacterName)
{
    TempDir dir;
    EXPECT_EQ(lock_path("/spool/mail", "fredericks"), "/spool/mail/frederic.lck");
    EXPECT_EQ(create_lock(dir.path(), "fredericks"), 0);
    EXPECT_TRUE(file_exists(dir / "frederic.lck"));
    // Who made it, so that a lock left by a program that was killed is known.
    EXPECT_EQ(read_file(dir / "frederic.lck"), std::to_string(::getpid()) + " " + this_host() + "\r\n");
    // A name agreeing in its first eight characters shares the lock.
    EXPECT_EQ(create_lock(dir.path(), "frederica"), -1);
    EXPECT_EQ(remove_lock(dir.path(), "frederica"), 0);
    EXPECT_FALSE(file_exists(dir / "frederic.lck"));
    EXPECT_EQ(remove_lock(dir.path(), "frederica"), 0);  // already gone: still 0
    EXPECT_EQ(create_lock(dir / "missing", "x"), -1);
}

class StaleLockTest : public CoreTest {};

// Our lock removed meanwhile (the user's Unlock) and made again by another:
// giving ours up must not take theirs.
TEST_F(StaleLockTest, RemovingLeavesALockThatIsNoLongerOurs)
{
    const std::string ours = std::to_string(::getpid()) + " " + this_host() + "\r\n";
    struct Row {
        const char* name;
        std::string content;  // of the lock found when ours is given up
        bool removed;
    } rows[] = {
        {"still ours", ours, true},
        {"the network program's, empty", "", false},
        {"another process's on this host", "1 " + this_host() + "\r\n", false},
        {"our process id from another host", std::to_string(::getpid()) + " elsewhere.example\r\n", false},
        {"ours with more after it", ours + "more", false},
    };
    const std::string lock = dir / "fred.lck";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(create_lock(dir.path(), "fred"), 0);
        std::filesystem::remove(lock);
        dir.write("fred.lck", row.content);
        EXPECT_EQ(remove_lock(dir.path(), "fred"), 0);
        EXPECT_EQ(file_exists(lock), !row.removed);
        std::filesystem::remove(lock);
    }
}

// A lock whose owner line could not be written (a full disk) is still ours
// to give up.
TEST_F(StaleLockTest, ALockWithoutItsLineIsStillRemoved)
{
    const std::string line = std::to_string(::getpid()) + " " + this_host() + "\r\n";
    for (rlim_t room : {0, 1}) {
        SCOPED_TRACE(room);
        {
            FileSizeLimit full(room);
            ASSERT_EQ(create_lock(dir.path(), "fred"), 0);
        }
        ASSERT_EQ(read_file(dir / "fred.lck"), line.substr(0, room));
        EXPECT_EQ(remove_lock(dir.path(), "fred"), 0);
        EXPECT_FALSE(file_exists(dir / "fred.lck"));
    }
}

// A lock of ours whose process has ended on this host is taken over and the
// user told; any other lock stays, whatever it holds.
TEST_F(StaleLockTest, OnlyOurLocksOfEndedProcessesAreTakenOver)
{
    const std::string ended = std::to_string(ended_process_id());
    const std::string running = std::to_string(::getpid());
    const std::string host = this_host();
    struct Row {
        const char* name;
        std::string content;
        bool taken;
        bool as_link = false;  // planted as a link to a file of that content
    } rows[] = {
        {"ours, its process ended", ended + " " + host + "\r\n", true},
        {"ours with an LF line end", ended + " " + host + "\n", true},
        {"ours, its process still runs", running + " " + host + "\r\n", false},
        {"ours, from another host", ended + " elsewhere.example\r\n", false},
        {"empty, as the network program leaves it", "", false},
        {"other text", "held by someone\r\n", false},
        {"a process id alone", ended + "\r\n", false},
        {"more after the line", ended + " " + host + "\r\nmore", false},
        {"a link to one of ours", ended + " " + host + "\r\n", false, true},
    };
    const std::string lock = dir / "fred.lck";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ws.boxes.clear();
        std::filesystem::remove(lock);
        if (row.as_link) {
            dir.write("target", row.content);
            std::filesystem::create_symlink(dir / "target", lock);
        } else {
            dir.write("fred.lck", row.content);
        }
        errno = 0;
        int result = create_lock(dir.path(), "fred");
        if (row.taken) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(read_file(lock), running + " " + host + "\r\n");
            ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_STALE_LOCK_TAKEN_OVER});
            EXPECT_EQ(ws.boxes[0].argument, lock);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(read_file(lock), row.content);
            EXPECT_EQ(std::filesystem::is_symlink(lock), row.as_link);
            EXPECT_TRUE(ws.boxes.empty());
        }
    }
}

// Many programs finding one stale lock at once: only one of them gets it.
TEST_F(StaleLockTest, OneOfManyAtOnceTakesItOver)
{
    constexpr int racers = 16;
    leave_lock_of_ended_process(dir.path(), "fred");
    int start[2], results[2], finish[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < racers; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Each holds what it got until all have tried, so no lock of a
            // racer goes stale while another still looks.
            char c;
            ::close(start[1]);
            ::close(finish[1]);
            (void)::read(start[0], &c, 1);
            char got = create_lock(dir.path(), "fred") == 0 ? 'y' : 'n';
            (void)::write(results[1], &got, 1);
            (void)::read(finish[0], &c, 1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // all start at once
    int winners = 0;
    for (int i = 0; i < racers; ++i) {
        char got = 'n';
        ASSERT_EQ(::read(results[0], &got, 1), 1);
        winners += got == 'y';
    }
    ::close(finish[1]);
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(winners, 1);
}

TEST(FileStatusQuery, SizeInBytesOnDisk)
{
    TempDir dir;
    std::string p = dir.write("m.txt", "ab\r\n");
    FileStatus st;
    ASSERT_EQ(query_file_status(p, st), 0);
    EXPECT_EQ(st.size, 4u);
    EXPECT_NE(query_file_status(dir / "none", st), 0);
}

TEST(Drive, RootedPathsMoveOnlyForTests)
{
    EXPECT_EQ(drive_path("/alias"), "/alias");
    set_drive_root_for_tests("/tmp/root/");
    EXPECT_EQ(drive_path("/alias"), "/tmp/root/alias");
    EXPECT_EQ(drive_path("relative"), "relative");
    set_drive_root_for_tests("");
    EXPECT_EQ(drive_path("/tw.rc"), "/tw.rc");
}

namespace {

// What open_mailbox_file made of a path, as one line of text.
std::string opening(const std::string& path, int flags, MailboxLinks links, std::string* file = nullptr)
{
    MailboxRefusal refusal = MailboxRefusal::none;
    const int fd = open_mailbox_file(path, flags, links, refusal, file);
    if (fd >= 0) {
        ::close(fd);
        return "opened";
    }
    switch (refusal) {
    case MailboxRefusal::not_regular:
        return "not regular";
    case MailboxRefusal::foreign_link:
        return "foreign link";
    case MailboxRefusal::none:
        break;
    }
    return std::string("failed: ") + std::strerror(errno);
}

constexpr int appending = O_RDWR | O_APPEND | O_CREAT;

}  // namespace

// Whatever stands at the mailbox's name, the open never waits and takes
// nothing but a regular file; a link of the user's own is followed.
TEST(MailboxFiles, OnlyARegularFileIsOpenedAndNothingWaits)
{
    TempDir dir;
    const std::string box = dir / "box";
    struct Row {
        const char* name;
        std::function<void()> plant;
        int flags;
        std::string result;
        std::string file;  // the file opened, when not box
    } rows[] = {
        {"a regular file", [&] { dir.write("box", "x"); }, O_RDONLY, "opened", ""},
        {"nothing, read", [] {}, O_RDONLY, "failed: No such file or directory", ""},
        {"nothing, appended: made", [] {}, appending, "opened", ""},
        {"a FIFO nobody writes, read", [&] { ::mkfifo(box.c_str(), 0600); }, O_RDONLY, "not regular", ""},
        {"a FIFO nobody reads, appended", [&] { ::mkfifo(box.c_str(), 0600); }, O_WRONLY | O_APPEND, "not regular", ""},
        {"a FIFO, read and written", [&] { ::mkfifo(box.c_str(), 0600); }, appending, "not regular", ""},
        {"a directory", [&] { dir.mkdir("box"); }, O_RDONLY, "not regular", ""},
        {"a link to /dev/zero", [&] { ::symlink("/dev/zero", box.c_str()); }, O_RDONLY, "not regular", "/dev/zero"},
        {"our link to a file", [&] { dir.write("real", "x"); ::symlink("real", box.c_str()); }, O_RDONLY, "opened",
         dir / "real"},
        {"our dangling link, appended: its file made",
         [&] { ::symlink((dir / "made").c_str(), box.c_str()); }, appending, "opened", dir / "made"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        row.plant();
        std::string file;
        EXPECT_EQ(opening(box, row.flags, MailboxLinks::owned_only, &file), row.result);
        EXPECT_EQ(file, row.file.empty() ? box : row.file);
        EXPECT_EQ(opening(box, row.flags, MailboxLinks::follow), row.result);
    }
}

// A link planted by another user is not followed into the spool mailbox's
// place, dangling or not, also at the end of a chain; where the user named
// the path himself it is.
TEST(MailboxFiles, ALinkOfAnotherUserIsFollowedOnlyWhereTheUserNamedIt)
{
    SecondUser mallory;
    SKIP_WITHOUT(mallory);
    TempDir dir;
    const std::string box = dir / "box";
    const std::string notes = dir / "notes";
    struct Row {
        const char* name;
        std::function<void()> plant;
        int flags;
        std::string followed;  // with MailboxLinks::follow
    } rows[] = {
        {"to a file, read", [&] { ::symlink(notes.c_str(), box.c_str()); mallory.own(box); }, O_RDONLY, "opened"},
        {"to a file, appended", [&] { ::symlink(notes.c_str(), box.c_str()); mallory.own(box); }, appending,
         "opened"},
        {"dangling, appended",
         [&] { ::symlink((dir / "made").c_str(), box.c_str()); mallory.own(box); }, appending, "opened"},
        {"ours, to theirs",
         [&] {
             ::symlink(notes.c_str(), (dir / "theirs").c_str());
             mallory.own(dir / "theirs");
             ::symlink("theirs", box.c_str());
         },
         O_RDONLY, "opened"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        dir.write("notes", "mine");
        row.plant();
        EXPECT_EQ(opening(box, row.flags, MailboxLinks::owned_only), "foreign link");
        EXPECT_EQ(read_file(notes), "mine");
        EXPECT_FALSE(file_exists(dir / "made"));
        EXPECT_EQ(opening(box, row.flags, MailboxLinks::follow), row.followed);
    }

    // Its own link, to a file it may read, is followed for that user.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(mallory.run_as([&]() -> std::string {
        std::filesystem::remove(box);
        ::symlink(notes.c_str(), box.c_str());
        std::string result = opening(box, O_RDONLY, MailboxLinks::owned_only);
        return result == "opened" ? "" : result;
    }), "");
}

TEST(PrintableText, ControlsAndStrayBytesAreEscaped)
{
    struct Row {
        const char* name;
        std::string text, shown;
    } rows[] = {
        {"plain", "fred@st", "fred@st"},
        {"escape sequences", "\x1b]0;pwn\x07\x1b[2J@st", "\\x1B]0;pwn\\x07\\x1B[2J@st"},
        {"line ends and tabs", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
        {"delete", "a\x7f", "a\\x7F"},
        {"a backslash", "a\\x41", "a\\\\x41"},
        {"UTF-8 stays", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x93\xab", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x93\xab"},
        {"a C1 control in UTF-8", "a\xc2\x9b" "2J", "a\\xC2\\x9B2J"},
        {"a lone C1 byte", "a\x9b" "2J", "a\\x9B2J"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"a cut character", "\xe2\x82", "\\xE2\\x82"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(printable_text(row.text), row.shown);
    }
}
