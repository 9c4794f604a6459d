// The rewrite against full disks, kills, injected write errors and a second
// copy of the program on the same mailbox: every message stays, once.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/mailbox_fixture.h"

namespace {

const char* step_name(RewriteStep step)
{
    static const char* const names[] = {"copied", "saved", "reserved", "written", "synced", "cut"};
    return names[static_cast<int>(step)];
}

// A mount namespace of our own with a small tmpfs at mount_point: 0, or -1
// where the system allows neither (no privilege, no user namespaces).
int mount_small_filesystem(const std::string& mount_point, long bytes)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return -1;
        auto put = [](const char* path, const std::string& text) {
            int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return -1;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return -1;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tovik-test", mount_point.c_str(), "tmpfs", 0, options.c_str());
}

bool small_filesystems_available(const std::string& mount_point)
{
    pid_t child = ::fork();
    if (child == 0)
        std::_Exit(mount_small_filesystem(mount_point, 65536) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fills the file system of filler until only about free_bytes are left.
void fill_leaving(const std::string& filler, long free_bytes)
{
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::ftruncate(fd, std::max<off_t>(0, size - free_bytes));
    ::close(fd);
}

struct Marks {
    std::vector<int> deleted;
    std::vector<int> read;  // each gains a "Status: R" line: the text grows
};

class RewriteFaultTest : public PrivateTmpMailboxTest {
protected:
    void TearDown() override
    {
        set_stream_buffer_for_tests(0);
        PrivateTmpMailboxTest::TearDown();
    }

    static std::string subject(int k) { return "Subject: msg-" + std::to_string(k) + "\n"; }
    std::string message_text(int k, int body_lines, bool read = false) const
    {
        std::string m = "From sender" + std::to_string(k) + " Mon Jun  4 10:00:00 2001\n" + subject(k);
        if (read)
            m += "Status: R\n";
        m += "\n";
        for (int i = 1; i <= body_lines; ++i)
            m += std::to_string(k) + "." + std::to_string(i) + " a line of the body of this message\n";
        if (k == messages)
            m += pad;
        return m;
    }
    // count messages, the file's bytes on disk, and the text the rewrite
    // should give with marks.
    void make_mailbox(int count, int body_lines, bool fill_page = false)
    {
        messages = count;
        lines = body_lines;
        pad.clear();
        std::string text;
        for (int k = 1; k <= count; ++k)
            text += message_text(k, body_lines);
        original = crlf(text);
        if (!fill_page)
            return;
        // A file that fills its last page: any growth needs a new one.
        size_t missing = (4096 - crlf(text).size() % 4096) % 4096;
        if (missing < 16)
            missing += 4096;
        pad = std::string(missing - 2, 'p') + "\n";
        text += pad;
        original = crlf(text);
    }
    std::string expected(const Marks& marks) const
    {
        std::string text;
        for (int k = 1; k <= messages; ++k) {
            if (std::find(marks.deleted.begin(), marks.deleted.end(), k) != marks.deleted.end())
                continue;
            const bool read = std::find(marks.read.begin(), marks.read.end(), k) != marks.read.end();
            text += message_text(k, lines, read);
        }
        return crlf(text);
    }
    // The mailbox file as made, opened, with the marks set.
    std::string open_marked(const Marks& marks)
    {
        close_working_copy();
        dir.write("spool/fred.txt", original);
        if (open_mailbox() != 0 || !mailbox_open() || mailbox_state.message_count != messages)
            return "cannot open the mailbox";
        for (int k : marks.deleted)
            mark_deleted(k);
        for (int k : marks.read)
            display_message(k);
        ws.boxes.clear();
        return {};
    }
    // Every file the rewrite may leave, by path: in the temporary directory,
    // and in the spool beside the mailbox file.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> found;
        for (const std::string& name : directory_entries(spool))
            if (name != "fred.txt" && name != "filler")
                found.push_back(spool + "/" + name);
        for (const std::string& name : directory_entries(tmp))
            found.push_back(tmp + "/" + name);
        return found;
    }
    static bool is_saved_copy(const std::string& path, const std::string& directory, const std::string& prefix)
    {
        const std::string start = directory + "/" + prefix;
        return path.size() == start.size() + 6 && path.compare(0, start.size(), start) == 0;
    }
    // The rewrite of the open mailbox in a child process (the whole text in
    // place, unless in_place is false), killed at the first step kill_here
    // picks: killed when it was killed there, else it ran to its end and
    // succeeded.
    static testing::AssertionResult rewrite_killed(const std::function<bool(RewriteStep)>& kill_here, bool& killed,
                                                   bool in_place = true)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            set_rewrite_seam_for_tests({in_place, [&](RewriteStep step) {
                                            if (kill_here(step))
                                                ::raise(SIGKILL);
                                            return 0;
                                        }});
            std::_Exit(rewrite_mailbox() == 0 ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child)
            return testing::AssertionFailure() << "no child";
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the rewrite failed, status " << status;
    }
    // The texts of the boxes the next start-up's open shows; any box but
    // the notice of a saved copy (complete or of the end) is named as such.
    std::vector<std::string> notices_at_next_open()
    {
        close_working_copy();
        ws.boxes.clear();
        open_startup_mailbox();
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : ws.boxes)
            texts.push_back(box.string_id == STR_SAVED_COPY_KEPT || box.string_id == STR_SAVED_END_KEPT
                                ? box.text
                                : "another box: " + box.text);
        return texts;
    }
    std::string notice(const std::string& copy) const
    {
        return "A complete copy of " + mailbox_path() + " from an interrupted rewrite is kept in " + copy;
    }
    std::string end_notice(const std::string& copy) const
    {
        return "The end of " + mailbox_path() + " from an interrupted rewrite is kept in " + copy;
    }
    // The first message whose marks change, and the file's text before it:
    // what a rewrite from that message on leaves as it stands.
    static int first_change(const Marks& marks)
    {
        int first = 1 << 20;
        for (const std::vector<int>* list : {&marks.deleted, &marks.read})
            for (int k : *list)
                first = std::min(first, k);
        return first;
    }
    std::string before_first_change(const Marks& marks) const
    {
        std::string text;
        for (int k = 1; k < first_change(marks); ++k)
            text += message_text(k, lines);
        return crlf(text);
    }
    // The end copies left beside the mailbox file, among paths.
    std::vector<std::string> end_copies(const std::vector<std::string>& paths) const
    {
        std::vector<std::string> copies;
        for (const std::string& path : paths)
            if (is_saved_copy(path, spool, ".tovik-saved-end-fred.txt-"))
                copies.push_back(path);
        return copies;
    }
    // Every kept message once, no deleted one: what "none lost, none
    // doubled" means for a file.
    std::string count_problems(const std::string& bytes, const Marks& marks) const
    {
        for (int k = 1; k <= messages; ++k) {
            const bool deleted = std::find(marks.deleted.begin(), marks.deleted.end(), k) != marks.deleted.end();
            const size_t n = occurrences(bytes, crlf("\n" + subject(k)));
            if (n != (deleted ? 0u : 1u))
                return "message " + std::to_string(k) + " found " + std::to_string(n) + " times";
        }
        return {};
    }

    std::string pad;  // the last line of the last message
    int messages = 0;
    int lines = 0;
    std::string original;
};

const Marks deletions {{2, 5, 9, 10}, {}};
const Marks reads {{}, {1, 3, 4, 8}};
const Marks both {{2, 9}, {1, 4, 8}};
// Changes in the later part of 12 messages, written from the first on.
const Marks end_read {{}, {12}};
const Marks end_deleted {{12}, {}};
const Marks end_both {{9}, {8, 12}};

// On a small file system filled to many levels: a rewrite that makes the
// text no longer needs no free space; one that makes it longer either works
// or fails before changing a byte. Through the in-place path and the usual
// one alike, and a retry after space was freed gives the full result.
TEST_F(RewriteFaultTest, FullFileSystemLosesNothing)
{
    setup();
    if (!small_filesystems_available(spool))
        GTEST_SKIP() << "no mount namespaces here";
    make_mailbox(12, 160, true);  // some 100 KB
    EXPECT_EXIT(
        {
            std::string failure;
            if (mount_small_filesystem(spool, 160 * 1024) != 0)
                failure = "cannot mount";
            const std::string filler = spool + "/filler";
            for (bool in_place : {true, false}) {
                for (const Marks* marks : {&deletions, &reads, &both, &end_read, &end_deleted, &end_both}) {
                    for (long free_bytes = 0; failure.empty() && free_bytes <= 40960; free_bytes += 4096) {
                        const std::string where = std::string(in_place ? "in place" : "replacing") + ", " +
                                                  std::to_string(marks->deleted.size()) + " deleted, " +
                                                  std::to_string(free_bytes) + " bytes free: ";
                        ::unlink(filler.c_str());
                        failure = open_marked(*marks);
                        set_rewrite_seam_for_tests({in_place, nullptr});
                        fill_leaving(filler, free_bytes);
                        const int result = rewrite_mailbox();
                        const std::string now = read_file(mailbox_path());
                        const bool shrinks = marks->read.empty();
                        if (result == 0) {
                            if (now != expected(*marks))
                                failure = where + "wrong text after success";
                        } else if (shrinks) {
                            failure = where + "a rewrite that frees space failed";
                        } else if (now != original) {
                            failure = where + "failed and changed the file: " + count_problems(now, *marks);
                        } else if (!mailbox_open() || mailbox_state.message_count != messages) {
                            failure = where + "failed and closed the mailbox";
                        } else {
                            ::unlink(filler.c_str());
                            if (rewrite_mailbox() != 0 || read_file(mailbox_path()) != expected(*marks))
                                failure = where + "the retry did not give the full result";
                        }
                        if (failure.empty() && !leftovers().empty())
                            failure = where + "a private copy was left: " + leftovers()[0];
                        if (failure.empty() && mailbox_open())
                            failure = where + "still open after success";
                    }
                }
            }
            std::fprintf(stderr, "%s", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// The two ways of writing over the mailbox file's own text, each with the
// changes it is taken for: the whole text in place (where no new file can
// take the file's place), and the text from the first change on (where that
// change lies in the file's later part).
struct OverWay {
    const char* name;
    bool whole;
    std::vector<const Marks*> marks;
};

// Killed at every step of a rewrite over the file's own text: the text
// before the first change (none for the whole text) stays as it was
// throughout, and the rest of the file is its old or its new text, or the
// private copy beside it holds the new rest whole. The next start names
// every such copy left, once, and leaves it; a copy still being written is
// not named. After a rewrite that ran to its end no private copy is left.
TEST_F(RewriteFaultTest, KillAtEveryStepLeavesTheNewTextWholeNamedAtTheNextOpen)
{
    setup();
    set_stream_buffer_for_tests(1024);  // many blocks, many steps
    make_mailbox(12, 20);
    for (const OverWay& way : {OverWay{"the whole text in place", true, {&deletions, &reads, &both}},
                               OverWay{"from the first change on", false, {&end_read, &end_deleted, &end_both}}}) {
        for (const Marks* marks : way.marks) {
            SCOPED_TRACE(std::string(way.name) + ", from message " + std::to_string(first_change(*marks)));
            const std::string kept = way.whole ? std::string() : before_first_change(*marks);
            const std::string rest = expected(*marks).substr(kept.size());
            bool finished = false;
            int points = 0;
            for (int kill_at = 1; !finished; ++kill_at) {
                SCOPED_TRACE("killed at step " + std::to_string(kill_at));
                ASSERT_EQ(open_marked(*marks), "");
                const ino_t inode = status_of(mailbox_path()).st_ino;
                int steps = 0;
                bool killed = false;
                ASSERT_TRUE(rewrite_killed([&](RewriteStep) { return ++steps == kill_at; }, killed, way.whole));
                const std::string now = read_file(mailbox_path());
                EXPECT_EQ(status_of(mailbox_path()).st_ino, inode) << "replaced, not written over";
                const std::vector<std::string> left = leftovers();
                if (!killed) {
                    EXPECT_EQ(now, expected(*marks));
                    EXPECT_EQ(left, std::vector<std::string>{});
                    EXPECT_EQ(notices_at_next_open(), std::vector<std::string>{});
                    finished = true;
                    continue;
                }
                ++points;
                EXPECT_EQ(now.compare(0, kept.size(), kept), 0) << "the text before the change changed";
                EXPECT_LE(left.size(), 1u);
                std::vector<std::string> copies;
                for (const std::string& path : left)
                    if (is_saved_copy(path, spool, way.whole ? ".tovik-saved-fred.txt-" : ".tovik-saved-end-fred.txt-"))
                        copies.push_back(path);
                if (now != original && now != expected(*marks)) {
                    ASSERT_EQ(copies.size(), 1u) << "the mailbox file is cut and no copy is whole beside it";
                }
                std::vector<std::string> notices;
                for (const std::string& copy : copies) {
                    EXPECT_EQ(read_file(copy), rest);
                    EXPECT_EQ(count_problems(kept + read_file(copy), *marks), "");
                    notices.push_back(way.whole ? notice(copy) : end_notice(copy));
                }
                EXPECT_EQ(notices_at_next_open(), notices);
                EXPECT_EQ(notices_at_next_open(), std::vector<std::string>{}) << "named once";
                EXPECT_EQ(leftovers(), left) << "a copy is the user's to remove";
                for (const std::string& path : left)
                    ::unlink(path.c_str());
            }
            // Deleting the last message only cuts the file: one step.
            EXPECT_GE(points, way.whole ? 9 : marks == &end_deleted ? 1 : 5);
        }
    }
}

// A write error at every step of a rewrite over the file's own text: before
// the file changes the failure leaves it as it was; after, the user is told
// where the copy of the new text (all of it, or from the first change on)
// is. Either way the mailbox stays open with its marks, and a retry takes in
// only the mail that arrived since.
TEST_F(RewriteFaultTest, WriteErrorAtEveryStepIsToldAndRetried)
{
    setup();
    set_stream_buffer_for_tests(1024);
    make_mailbox(12, 20);
    const std::string late = "From late Tue\nSubject: late\n\nnew mail\n";
    for (const OverWay& way : {OverWay{"the whole text in place", true, {&deletions, &reads}},
                               OverWay{"from the first change on", false, {&end_read, &end_deleted, &end_both}}}) {
        for (const Marks* marks : way.marks) {
            const int first = way.whole ? 1 : first_change(*marks);
            const std::string rest = expected(*marks).substr(way.whole ? 0 : before_first_change(*marks).size());
            for (int fail_at = 1;; ++fail_at) {
                SCOPED_TRACE(std::string(way.name) + ", from message " + std::to_string(first) + ", failed at step " +
                             std::to_string(fail_at));
                ASSERT_EQ(open_marked(*marks), "");
                std::optional<RewriteStep> failed_step;
                int steps = 0;
                set_rewrite_seam_for_tests({way.whole, [&](RewriteStep step) {
                                                if (++steps != fail_at)
                                                    return 0;
                                                failed_step = step;
                                                return -1;
                                            }});
                const int result = rewrite_mailbox();
                set_rewrite_seam_for_tests({});
                if (!failed_step) {
                    EXPECT_EQ(result, 0);
                    EXPECT_EQ(read_file(mailbox_path()), expected(*marks));
                    break;
                }
                SCOPED_TRACE(step_name(*failed_step));
                EXPECT_EQ(result, -1);
                ASSERT_TRUE(mailbox_open());
                EXPECT_EQ(mailbox_state.message_count, messages);
                EXPECT_TRUE(mailbox_state.marks_changed);
                for (int k : marks->deleted)
                    EXPECT_EQ(mailbox_state.index[k].flags & MSG_DELETED, MSG_DELETED) << k;
                const std::vector<std::string> copies = leftovers();
                if (marks == &end_deleted) {
                    // Only cut: cut or not, nothing but the deleted message is missing.
                    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_FILE});
                    EXPECT_EQ(copies, std::vector<std::string>{});
                } else if (failed_step <= RewriteStep::reserved) {
                    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_FILE});
                    EXPECT_EQ(read_file(mailbox_path()), original);
                    EXPECT_EQ(copies, std::vector<std::string>{});
                } else {
                    ASSERT_EQ(copies.size(), 1u);
                    EXPECT_TRUE(is_saved_copy(copies[0], spool,
                                              way.whole ? ".tovik-saved-fred.txt-" : ".tovik-saved-end-fred.txt-"))
                        << copies[0];
                    ASSERT_EQ(ws.box_ids(), std::vector<StringId>{way.whole ? STR_MAILBOX_INCOMPLETE
                                                                           : STR_MAILBOX_END_INCOMPLETE});
                    EXPECT_EQ(ws.boxes[0].text,
                              way.whole ? "Mailbox file incomplete: every message is saved in " + copies[0]
                                        : "Mailbox file incomplete: messages from " + std::to_string(first) +
                                              " on are saved in " + copies[0]);
                    EXPECT_EQ(read_file(copies[0]), rest);
                }
                dir.write("spool/fred.txt", read_file(mailbox_path()) + crlf(late));
                ws.boxes.clear();
                EXPECT_EQ(rewrite_mailbox(), 0);
                EXPECT_TRUE(ws.boxes.empty());
                EXPECT_EQ(read_file(mailbox_path()), expected(*marks) + crlf(late));
                EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the told copy goes once the file is whole";
            }
        }
    }
}

// Under a file-size limit (ulimit -f) at many points around the file's
// size, the rewrite from the first change on either succeeds or fails
// before a byte of the file changes: the limit is met before writing, not
// part-way. A retry without the limit gives the whole result.
TEST_F(RewriteFaultTest, FileSizeLimitFromTheFirstChangeFailsBeforeAByteChanges)
{
    setup();
    make_mailbox(12, 20);
    for (const Marks* marks : {&end_read, &end_deleted, &end_both}) {
        const long size = static_cast<long>(original.size());
        int failures = 0;
        for (long limit = size - 2000; limit <= size + 40; limit += 37) {
            SCOPED_TRACE("from message " + std::to_string(first_change(*marks)) + ", limit " + std::to_string(limit));
            ASSERT_EQ(open_marked(*marks), "");
            const ino_t inode = status_of(mailbox_path()).st_ino;
            int result = 0;
            {
                FileSizeLimit limited(static_cast<rlim_t>(limit));
                result = rewrite_mailbox();
            }
            EXPECT_EQ(status_of(mailbox_path()).st_ino, inode);
            if (result == 0) {
                EXPECT_EQ(read_file(mailbox_path()), expected(*marks));
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
                continue;
            }
            ++failures;
            EXPECT_GT(static_cast<long>(expected(*marks).size()), limit);
            EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ALLOCATE_FILE});
            EXPECT_EQ(read_file(mailbox_path()), original);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            ASSERT_TRUE(mailbox_open());
            ws.boxes.clear();
            EXPECT_EQ(rewrite_mailbox(), 0);
            EXPECT_EQ(read_file(mailbox_path()), expected(*marks));
        }
        // A cut needs no room past the limit; a text that grows past it
        // cannot be written.
        EXPECT_EQ(failures > 0, marks != &end_deleted);
    }
}

// The mailbox file gone or replaced while the rewrite from the first change
// on saves its copy (a plain file has no lock to keep others out): nothing
// is written where the text before the change is not the file's, no file
// is made anew from the end alone, and the mailbox stays open.
TEST_F(RewriteFaultTest, FromTheFirstChangeWritesOverNoFileButTheOneRead)
{
    setup();
    make_mailbox(12, 20);
    const std::string other = "From other\r\n\r\nnot this mailbox\r\n";
    for (bool replaced : {false, true}) {
        for (const Marks* marks : {&end_read, &end_both}) {
            SCOPED_TRACE(std::string(replaced ? "replaced" : "gone") + ", from message " +
                         std::to_string(first_change(*marks)));
            ASSERT_EQ(open_marked(*marks), "");
            set_rewrite_seam_for_tests({false, [&](RewriteStep step) {
                                            if (step == RewriteStep::copied) {
                                                ::unlink(mailbox_path().c_str());
                                                if (replaced)
                                                    dir.write("spool/fred.txt", other);
                                            }
                                            return 0;
                                        }});
            EXPECT_EQ(rewrite_mailbox(), -1);
            set_rewrite_seam_for_tests({});
            EXPECT_EQ(read_file(mailbox_path()), replaced ? other : "");
            EXPECT_EQ(file_exists(mailbox_path()), replaced);
            EXPECT_TRUE(mailbox_open());
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            ws.boxes.clear();
        }
    }
}

// Where the mailbox's directory takes no file, the complete copy goes to
// the temporary directory, and the next open names it there.
TEST_F(RewriteFaultTest, CopyGoesToTheTemporaryDirectoryWhereTheSpoolTakesNoFile)
{
    setup();
    set_stream_buffer_for_tests(1024);
    make_mailbox(6, 20);
    dir.write("spool/fred.txt", original);
    // Root may create files anywhere: the directory rule is met as nobody,
    // who owns the spool so as to open it up again for the lock.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(mailbox_path().c_str(), 0666), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(spool.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(spool.c_str(), 0555), 0);
    expect_as_ordinary_user([this]() -> std::string {
        if (std::string failed = open_marked(deletions); !failed.empty())
            return failed;
        bool killed = false;
        if (!rewrite_killed([](RewriteStep step) { return step == RewriteStep::written; }, killed) || !killed)
            return "the rewrite was not killed";
        const std::vector<std::string> left = leftovers();
        if (left.size() != 1 || !is_saved_copy(left[0], tmp, "tovik-saved-fred.txt-"))
            return "not one copy in the temporary directory";
        if (read_file(left[0]) != expected(deletions))
            return "the copy is not whole";
        if (::chmod(spool.c_str(), 0755) != 0)
            return "cannot open the spool";
        if (notices_at_next_open() != std::vector<std::string>{notice(left[0])})
            return "the copy was not named";
        return {};
    });
    ::chmod(spool.c_str(), 0755);
}

// Two copies of the program on one mailbox: the second (a child process)
// rewrites while the first is open. The first must not write over that:
// it says so and reads the file again, and new mail is not taken in from a
// file that is not the one it read.
TEST_F(RewriteFaultTest, SecondCopyOfTheProgramIsNotUndone)
{
    struct Case {
        const char* name;
        bool in_place;
        Marks marks;                   // the second copy's
        const char* late_mail;         // taken in by the second copy first
        bool replaced;                 // the first copy must notice
    } cases[] = {
        {"replaced by a new file", false, {{2}, {}}, nullptr, true},
        {"rewritten in place, shorter", true, {{2}, {}}, nullptr, true},
        {"replaced, longer", false, {{}, {1, 3}}, nullptr, true},
        {"replaced with new mail in it", false, {{}, {1}}, "From late\nSubject: late\n\nnew\n", true},
        {"every message deleted", false, {{1, 2, 3, 4, 5, 6}, {}}, nullptr, true},
        // Where its change is late, the second copy finds the first has the
        // file open, and makes a new one rather than write over its end.
        {"its last message read", false, {{}, {6}}, nullptr, true},
        {"its last message deleted", false, {{6}, {}}, nullptr, true},
        {"left as it was", false, {{}, {}}, nullptr, false},
    };
    setup();
    make_mailbox(6, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_marked({{3}, {}}), "");  // the first copy deletes 3
        if (c.late_mail)
            dir.write("spool/fred.txt", original + crlf(c.late_mail));
        const pid_t child = ::fork();
        if (child == 0) {
            close_working_copy();
            set_rewrite_seam_for_tests({c.in_place, nullptr});
            bool ok = open_mailbox() == 0;
            for (int k : c.marks.deleted)
                mark_deleted(k);
            for (int k : c.marks.read)
                display_message(k);
            if (c.marks.deleted.empty() && c.marks.read.empty())
                mailbox_state.marks_changed = false;
            std::_Exit(ok && close_mailbox() == 0 && !mailbox_open() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string second = read_file(mailbox_path());

        const int count = mailbox_state.message_count;
        absorb_new_mail();
        EXPECT_EQ(mailbox_state.message_count, count + (c.late_mail && !c.replaced ? 1 : 0));
        ws.boxes.clear();
        const int result = close_mailbox();
        if (!c.replaced) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(occurrences(read_file(mailbox_path()), "msg-3\r\n"), 0u);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(read_file(mailbox_path()), second) << "the second copy's rewrite stands";
        ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_MAILBOX_CHANGED_ELSEWHERE});
        EXPECT_EQ(ws.boxes[0].argument, mailbox_path());
        // Read again as it now stands, without the first copy's marks.
        if (second.empty()) {
            EXPECT_FALSE(mailbox_open());
        } else {
            ASSERT_TRUE(mailbox_open());
            EXPECT_FALSE(mailbox_state.marks_changed);
            EXPECT_EQ(mailbox_state.message_count, static_cast<int>(occurrences(second, "\r\nSubject: ")));
        }
    }
}

// Taking in new mail fails during the rewrite (the working copy full, or the
// index): the rewrite is given up, but the mailbox stays open as it was,
// marks and all, and nothing of the new mail is half taken in.
TEST_F(RewriteFaultTest, NewMailThatCannotBeTakenInLeavesTheMailboxOpen)
{
    struct Case {
        const char* name;
        const char* settings;
        long copy_room;  // bytes the working copy takes; -1: all
        std::vector<StringId> boxes;
    } cases[] = {
        {"working copy full", "", 0, {STR_UNABLE_TO_ACCESS, STR_UNABLE_TO_ALLOCATE_FILE}},
        {"working copy full in the body", "", 60, {STR_UNABLE_TO_ACCESS, STR_UNABLE_TO_ALLOCATE_FILE}},
        {"index full", "maxlet 5\n", -1, {STR_MAILBOX_FULL, STR_UNABLE_TO_ALLOCATE_FILE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_records();
        setup(c.settings);
        make_mailbox(6, 3);
        ASSERT_EQ(open_marked(both), "");
        const std::string before = working_copy_bytes();
        const std::string late = "From late\nSubject: late\n\n" + std::string(200, 'n') + "\n";
        dir.write("spool/fred.txt", original + crlf(late));
        mailbox_state.working_copy.stream()->fail_writes_after(c.copy_room);
        EXPECT_EQ(rewrite_mailbox(), -1);
        EXPECT_EQ(ws.box_ids(), c.boxes);
        EXPECT_EQ(read_file(mailbox_path()), original + crlf(late));
        ASSERT_TRUE(mailbox_open());
        EXPECT_EQ(mailbox_state.message_count, messages);
        EXPECT_EQ(working_copy_bytes(), before);
        EXPECT_TRUE(mailbox_state.marks_changed);
        EXPECT_EQ(mailbox_state.index[2].flags, MSG_DELETED);
        EXPECT_EQ(mailbox_state.index[1].flags, MSG_READ);
        if (c.copy_room < 0)
            continue;
        // With room again the retry takes the new mail in once.
        mailbox_state.working_copy.stream()->fail_writes_after(-1);
        ws.boxes.clear();
        EXPECT_EQ(rewrite_mailbox(), 0);
        EXPECT_EQ(read_file(mailbox_path()), expected(both) + crlf(late));
    }
}

}  // namespace
