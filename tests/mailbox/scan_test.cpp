// Start-up's open in two halves: the mailbox file scanned ahead, the list
// shown from the scan, the working copy written once the list is drawn. What
// it comes to must be what the open in one pass gives, and the spool lock
// must be held from before the scan until the copy holds every message.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "platform/files.h"
#include "support/mailbox_fixture.h"

namespace {

// Everything an open leaves that a later operation reads.
struct Opened {
    int count = 0;
    std::vector<MessageEntry> index;
    std::vector<SummaryTexts> summaries;
    std::vector<MessageInFile> in_file;
    std::string copy;
    uint32_t recorded_size = 0;
    FileStamp stamp;
    uint64_t device = 0, inode = 0;
    int current = 0;
    std::vector<std::string> lines;
};

void expect_same(const Opened& a, const Opened& b)
{
    ASSERT_EQ(a.count, b.count);
    for (int i = 1; i <= a.count; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const auto n = static_cast<size_t>(i);
        EXPECT_EQ(a.index[n].offset, b.index[n].offset);
        EXPECT_EQ(a.index[n].size, b.index[n].size);
        EXPECT_EQ(a.index[n].flags, b.index[n].flags);
        ASSERT_LT(n, a.summaries.size());
        ASSERT_LT(n, b.summaries.size());
        EXPECT_EQ(a.summaries[n].known, b.summaries[n].known);
        EXPECT_EQ(a.summaries[n].sender, b.summaries[n].sender);
        EXPECT_EQ(std::string(a.summaries[n].date), std::string(b.summaries[n].date));
        EXPECT_EQ(a.summaries[n].subject, b.summaries[n].subject);
        EXPECT_FALSE(b.summaries[n].raw_sender || b.summaries[n].raw_subject);
        ASSERT_LT(n, a.in_file.size());
        ASSERT_LT(n, b.in_file.size());
        EXPECT_EQ(a.in_file[n].offset, b.in_file[n].offset);
        EXPECT_EQ(a.in_file[n].flags, b.in_file[n].flags);
        EXPECT_EQ(a.in_file[n].as_written, b.in_file[n].as_written);
    }
    EXPECT_EQ(a.copy, b.copy);
    EXPECT_EQ(a.recorded_size, b.recorded_size);
    EXPECT_EQ(a.stamp.known, b.stamp.known);
    EXPECT_EQ(a.stamp.size, b.stamp.size);
    EXPECT_EQ(a.stamp.changed_seconds, b.stamp.changed_seconds);
    EXPECT_EQ(a.stamp.changed_nanoseconds, b.stamp.changed_nanoseconds);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.current, b.current);
    EXPECT_EQ(a.lines, b.lines);
}

class ScanTest : public MailboxTest {
public:
    std::string lock_file() const { return spool + "/fred.lck"; }

    ScannedMailboxPtr scan_fred() const
    {
        MailboxScanRequest request;
        request.spool_dir = spool;
        request.mailbox_name = "fred";
        request.mailbox_path = spool + "/fred.txt";
        request.capacity = mail_settings.capacity;
        return scan_mailbox(request);
    }
    // Start-up's open from a scan, the list drawn or not yet.
    void open_scanned(bool drawn)
    {
        ScannedMailboxPtr scan = scan_fred();
        ASSERT_TRUE(scan);
        ws.hold_list_drawn = !drawn;
        ASSERT_EQ(open_startup_mailbox(std::move(scan)), 0);
        ASSERT_TRUE(mailbox_open());
        ASSERT_EQ(mailbox_state.working_copy.pending(), !drawn);
    }
    static Opened opened(bool with_copy = true)
    {
        const MailboxState& mb = mailbox_state;
        Opened o;
        o.count = mb.message_count;
        o.index.assign(mb.index.get(), mb.index.get() + mb.message_count + 1);
        o.summaries = mb.summaries;
        o.in_file = mb.in_file;
        if (with_copy)
            o.copy = working_copy_bytes();
        o.recorded_size = mb.recorded_size;
        o.stamp = mb.read_stamp;
        o.device = mb.read_device;
        o.inode = mb.read_inode;
        o.current = mb.current_message;
        for (int i = 1; i <= mb.message_count; ++i)
            o.lines.push_back(summary_line(i));
        return o;
    }
    // The mailbox as one pass opens it.
    Opened opened_in_one_pass()
    {
        close_working_copy();
        EXPECT_EQ(open_mailbox(), 0);
        Opened o = opened();
        close_working_copy();
        ws.requests.clear();
        return o;
    }
};

std::vector<std::pair<const char*, std::string>> mailboxes()
{
    const std::string h255 = "X-Long: " + std::string(247, 'a');
    std::string many;
    for (int i = 1; i <= 40; ++i)
        many += "From s" + std::to_string(i) + "\nFrom: <s" + std::to_string(i) + "@x>\nSubject: " +
                std::string(static_cast<size_t>(i) * 9, 'q') + "\nDate: Mon, " + std::to_string(i % 28 + 1) +
                " Jun 2001 10:0" + std::to_string(i % 10) + ":00\n" + (i % 3 ? "Status: R\n" : "") + "\n" +
                std::string(static_cast<size_t>(i) * 97, 'b') + "\n";
    return {
        {"empty", ""},
        {"no message", "just text\n"},
        {"text before the first message", "preamble\n\nFrom a\nSubject: x\n\nbody\n"},
        {"read and unread, Status lines dropped",
         "From a\nStatus: R\nFrom: Ann <ann@x>\nSubject: one\n\nb1\nFrom b\nStatus: O\nSubject: two\n\nb2\n"},
        {"a Status line not written as the rewrite writes it", "From a\nStatus: RO\nX: 1\n\n1\n"},
        {"encoded words and 8-bit text, decoded alike",
         "From a\nFrom: =?ISO-8859-1?Q?J=F6rg?= <j@x>\nSubject: =?UTF-8?B?w4RwZmVs?=\n\n1\n"
         "From b\nFrom: \xc3\x96zil <o@x>\nSubject: caf\xe9 au lait\n\n2\n"
         "From c\nSubject: =?ISO-8859-1?Q?a?= plain\n  folded =?UTF-8?Q?=C3=BC?=\n\n3\n"},
        {"a 255-character header line", "From a\n" + h255 + "\nStatus: R\nSubject: x\n\nbody\n"},
        {"a last line without its end", "From a\n\nlast"},
        {"no empty line", "From a\nSubject: x\n"},
        {"many, long bodies", many},
    };
}

}  // namespace

TEST_F(ScanTest, TheOpenInTwoHalvesIsTheOpenInOnePass)
{
    setup();
    for (const size_t buffer : {size_t{0}, size_t{64}}) {
        set_stream_buffer_for_tests(buffer);
        for (const auto& [name, text] : mailboxes()) {
            for (const bool crlf_ends : {true, false}) {
                SCOPED_TRACE(std::string(name) + (crlf_ends ? ", CR LF" : ", LF") + ", buffer " +
                             std::to_string(buffer));
                dir.write("spool/fred.txt", crlf_ends ? crlf(text) : text);
                const Opened one_pass = opened_in_one_pass();
                ws.boxes.clear();

                open_scanned(false);
                // The list the user sees first is the list of one pass.
                EXPECT_EQ(opened(false).lines, one_pass.lines);
                EXPECT_EQ(ws.requests, (std::vector<std::pair<int, std::string>>{{REQUEST_ADVISE, "fred"}}));
                ws.draw_list();
                EXPECT_FALSE(mailbox_state.working_copy.pending());
                expect_same(one_pass, opened());
                EXPECT_TRUE(ws.boxes.empty());
                close_working_copy();
                ws.requests.clear();
            }
        }
    }
    set_stream_buffer_for_tests(0);
}

TEST_F(ScanTest, TheLockIsHeldFromTheScanUntilTheCopyHoldsEveryMessage)
{
    setup();
    write_mailbox(message("From a", {"Subject: one"}, "1\n") + message("From b", {"Subject: two"}, "2\n"));
    // Left by a rewrite that was cut short: named once the lock is gone.
    dir.write("spool/.tovik-saved-fred.txt-AbC123", "");
    int releases = 0;
    set_unlock_hook_for_tests([&] {
        ++releases;
        EXPECT_FALSE(mailbox_state.working_copy.pending()) << "let go before the copy was written";
        EXPECT_EQ(working_copy_bytes(), "From a\nSubject: one\n\n1\nFrom b\nSubject: two\n\n2\n");
    });

    ScannedMailboxPtr scan = scan_fred();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(file_exists(lock_file()));
    ws.hold_list_drawn = true;
    ASSERT_EQ(open_startup_mailbox(std::move(scan)), 0);
    EXPECT_EQ(ws.list_lines.size(), 2u);
    EXPECT_TRUE(file_exists(lock_file()));
    EXPECT_TRUE(ws.boxes.empty());
    EXPECT_EQ(releases, 0);

    ws.draw_list();
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(file_exists(lock_file()));
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_SAVED_COPY_KEPT});
    expect_index_invariants();
}

// Whatever reads the working copy or the mailbox file, or takes the lock,
// finds every message in the copy: it is written first, and the lock let go
// before it is taken again. Mail is delivered the moment the lock is free.
TEST_F(ScanTest, EveryReaderWritesThePendingCopyFirst)
{
    setup("mbox " + (dir / "saved") + "\n");
    const std::string one = message("From a", {"From: ann@x", "Subject: one"}, "first body\n");
    const std::string two = message("From b", {"Subject: two"}, "second body\n");
    const std::string three = message("From c", {}, "third body\n");
    const struct {
        const char* name;
        std::function<void()> operation;
        std::function<void()> check;
    } rows[] = {
        {"display", [] { display_message(2); },
         [&] { EXPECT_NE(ws.view_text.find("second body"), std::string::npos); }},
        {"next", [] { show_next_message(); },
         [&] { EXPECT_NE(ws.view_text.find("first body"), std::string::npos); }},
        {"save", [] { EXPECT_EQ(save_message(), 0); },
         [&] { EXPECT_EQ(read_file(dir / "saved"), crlf(one)); }},
        {"a reader of its own",
         [&] {
             MessageReader reader(1);
             std::string got;
             while (reader.next())
                 got += reader.piece();
             EXPECT_EQ(got, one);
             EXPECT_TRUE(reader.whole());
         },
         []  {}},
        {"a line not gathered, read from the copy",
         [] {
             mailbox_state.summaries[2].known = false;
             EXPECT_EQ(summary_line(2).substr(0, 5), " N  2");
         },
         []  {}},
        {"new mail", [] { EXPECT_EQ(absorb_new_mail(), 1); },
         []  { EXPECT_EQ(mailbox_state.message_count, 3); }},
        {"close with a mark",
         [] {
             mark_deleted(1);
             EXPECT_EQ(close_mailbox(), 0);
         },
         [&] { EXPECT_EQ(mailbox_bytes(), crlf(two + three)); }},
        {"reload", [] { EXPECT_EQ(reload_mailbox(), 0); },
         []  { EXPECT_EQ(mailbox_state.message_count, 3); }},
        {"switch", [] { EXPECT_EQ(switch_mailbox("ann"), 0); },
         []  { EXPECT_FALSE(mailbox_open()) << "ann has no mail"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        close_working_copy();
        write_mailbox(one + two);
        ::unlink((dir / "saved").c_str());
        ws.boxes.clear();
        ws.view_present = true;
        ws.view_text.clear();
        mailbox_state.mailbox_name = "fred";
        mailbox_state.mailbox_path = spool + "/fred.txt";
        open_scanned(false);
        bool delivered = false;
        set_unlock_hook_for_tests([&] {
            if (!std::exchange(delivered, true)) {
                EXPECT_FALSE(mailbox_state.working_copy.pending());
                EXPECT_EQ(working_copy_bytes(), one + two);
                write_mailbox(one + two + three);
            }
        });

        row.operation();
        EXPECT_TRUE(delivered) << "the copy's lock was never let go";
        EXPECT_FALSE(mailbox_state.working_copy.pending());
        EXPECT_FALSE(file_exists(lock_file()));
        ws.draw_list();  // what was held finds nothing left to write
        row.check();
        if (mailbox_state.mailbox_name == "fred" && mailbox_open())
            expect_index_invariants();
        for (const MessageBoxRequest& box : ws.boxes)
            EXPECT_EQ(box.string_id, STR_APPENDED) << box.text;
        set_unlock_hook_for_tests(nullptr);
    }
}

// Read ahead, nothing is told and nothing held that start-up's own open
// would not find as it is: whatever keeps the scan from reading the
// mailbox leaves it to that open, which tells why.
TEST_F(ScanTest, AScanThatCannotReadTheMailboxHoldsNothingAndTellsNothing)
{
    const std::string four = message("From a", {}, "1\n") + message("From b", {}, "2\n") +
                             message("From c", {}, "3\n") + message("From d", {}, "4\n");
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool lock_stays;  // the lock is another's, or left for start-up to take over and tell
    } rows[] = {
        {"the network program delivering", [&] { dir.write("spool/fred.lck", ""); }, true},
        {"a lock left by a program that was killed",
         [&] { leave_lock_of_ended_process(spool, "fred"); }, true},
        {"no mailbox file", [&] { ::unlink((spool + "/fred.txt").c_str()); }, false},
        {"a FIFO in its place",
         [&] {
             ::unlink((spool + "/fred.txt").c_str());
             ::mkfifo((spool + "/fred.txt").c_str(), 0600);
         },
         false},
        {"more messages than the index holds", [&] { mail_settings.capacity = 3; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setup();
        ::unlink(lock_file().c_str());
        ::unlink(mailbox_path().c_str());  // the last row's FIFO, say
        write_mailbox(four);
        row.arrange();
        const std::string lock_before = read_file(lock_file());
        EXPECT_FALSE(scan_fred());
        EXPECT_TRUE(ws.boxes.empty());
        EXPECT_EQ(file_exists(lock_file()), row.lock_stays);
        if (row.lock_stays) {
            EXPECT_EQ(read_file(lock_file()), lock_before);
        }
    }
}

// A scan of another mailbox than start-up names now, or made with another
// index, is let go before start-up locks and reads the mailbox itself.
TEST_F(ScanTest, AScanNotOfTheMailboxNamedIsLetGo)
{
    const std::string two = message("From a", {"Subject: one"}, "1\n") + message("From b", {"Subject: two"}, "2\n");
    const struct {
        const char* name;
        std::function<void()> after_scan;
        std::string copy;  // what start-up's own open reads
    } rows[] = {
        {"another spool mailbox", [&] {
             dir.write("spool/ann.txt", crlf(message("From x", {}, "x\n")));
             mailbox_state.mailbox_name = "ann";
             mailbox_state.mailbox_path = spool + "/ann.txt";
         },
         "From x\n\nx\n"},
        {"a plain file", [&] {
             mailbox_state.is_plain_file = 1;
             mailbox_state.mailbox_path = dir.write("box", crlf(message("From x", {}, "x\n")));
         },
         "From x\n\nx\n"},
        {"another index", [&] {
             mail_settings.capacity = 200;
             ASSERT_EQ(allocate_index(), 0);
         },
         two},
        {"the mailbox file replaced", [&] {
             const std::string path = spool + "/fred.txt";
             ::unlink(path.c_str());
             write_mailbox(message("From x", {}, "x\n"));
         },
         "From x\n\nx\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset_mailbox_state();
        setup();
        ws.boxes.clear();
        write_mailbox(two);
        ScannedMailboxPtr scan = scan_fred();
        ASSERT_TRUE(scan);
        row.after_scan();
        const std::string path = mailbox_state.mailbox_path;
        ws.hold_list_drawn = true;
        ASSERT_EQ(open_startup_mailbox(std::move(scan)), 0);
        EXPECT_FALSE(mailbox_state.working_copy.pending());
        EXPECT_TRUE(ws.boxes.empty()) << "the scan's lock was left for start-up to find busy";
        EXPECT_TRUE(ws.list_drawn_work.empty());
        ASSERT_TRUE(mailbox_open());
        EXPECT_EQ(working_copy_bytes(), row.copy);
        EXPECT_FALSE(file_exists(lock_file()));
        EXPECT_FALSE(file_exists(spool + "/ann.lck"));
    }
}

// Only the thread that opened the mailbox writes its copy; a reader on
// another (the print thread, were it started before) finds nothing to read.
TEST_F(ScanTest, AnotherThreadNeverWritesThePendingCopy)
{
    setup();
    write_mailbox(message("From a", {}, "1\n"));
    open_scanned(false);
    std::thread other([] {
        MessageReader reader(1);
        EXPECT_EQ(reader.next(), 0u);
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(mailbox_state.working_copy.finish(), -1);
        EXPECT_EQ(copy_message(1, *FileStream::open_temporary(), false), -1);
    });
    other.join();
    EXPECT_TRUE(mailbox_state.working_copy.pending());
    EXPECT_TRUE(file_exists(lock_file()));
    ws.draw_list();
    EXPECT_EQ(working_copy_bytes(), "From a\n\n1\n");
}

// The copy cannot be written (a full disk): told as a failed open is, the
// mailbox closed, the lock let go, the end; the mailbox file as it was.
TEST_F(ScanTest, ACopyThatCannotBeWrittenEndsAsAFailedOpen)
{
    setup();
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += message("From x", {"Subject: " + std::to_string(i)}, std::string(200, 'z') + "\n");
    write_mailbox(text);
    const std::string before = mailbox_bytes();
    // The same failure of the open in one pass, for what it tells.
    std::vector<StringId> one_pass;
    {
        FileSizeLimit limit(5000);
        try {
            open_startup_mailbox();
            ADD_FAILURE() << "the open in one pass did not end";
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 1);
        }
        one_pass = ws.box_ids();
    }
    ASSERT_EQ(one_pass, std::vector<StringId>{STR_UNABLE_TO_ACCESS});
    ws.boxes.clear();

    open_scanned(false);
    {
        FileSizeLimit limit(5000);
        try {
            ws.draw_list();
            ADD_FAILURE() << "a failed copy did not end the process";
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 1);
        }
    }
    EXPECT_EQ(ws.box_ids(), one_pass);
    EXPECT_EQ(ws.boxes[0].text, "Unable to access tmp file");
    EXPECT_FALSE(mailbox_open());
    EXPECT_FALSE(mailbox_state.working_copy.pending());
    EXPECT_FALSE(file_exists(lock_file()));
    EXPECT_EQ(mailbox_bytes(), before);
}

// A file written under the lock by someone who does not take it: the
// mailbox becomes what the copy holds, its lines listed again.
TEST_F(ScanTest, AFileChangedUnderTheLockIsListedAsTheCopyHoldsIt)
{
    setup();
    write_mailbox(message("From a", {"Subject: one"}, "1\n") + message("From b", {"Subject: two"}, "2\n"));
    open_scanned(false);
    mark_deleted(2);
    write_mailbox(message("From a", {"Subject: one", "Status: R"}, "1\n") + message("From c", {"Subject: three"}, "3\n") +
                  message("From d", {"Subject: four"}, "4\n"));
    ws.draw_list();
    EXPECT_FALSE(mailbox_state.working_copy.pending());
    EXPECT_FALSE(file_exists(lock_file()));
    Opened now = opened();
    close_working_copy();
    Opened fresh = opened_in_one_pass();
    EXPECT_EQ(now.count, 3);
    EXPECT_EQ(now.lines, fresh.lines) << "the deletion belonged to a message that is gone";
    EXPECT_EQ(now.copy, fresh.copy);
    EXPECT_EQ(now.current, fresh.current);
    EXPECT_FALSE(mailbox_state.marks_changed);
}

// Killed anywhere between the scan and the copy made whole, the program
// leaves its lock as any killed program of ours does: the next start takes
// it over and says so, and every message is still in the mailbox file.
TEST_F(ScanTest, AKillBeforeTheCopyIsWholeLeavesALockTheNextStartTakesOver)
{
    setup();
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += message("From s" + std::to_string(i), {"Subject: " + std::to_string(i)}, std::string(300, 'b') + "\n");
    // Kills the child when the copy fails: a box is up, the copy half written.
    class KillAtABox : public FakeWindowSystem {
        int message_box(const MessageBoxRequest&) override
        {
            ::raise(SIGKILL);
            return MBID_OK;
        }
    };
    const struct {
        const char* name;
        std::function<void(ScanTest&)> until_killed;
    } rows[] = {
        {"scanned", [](ScanTest& t) {
             ScannedMailboxPtr scan = t.scan_fred();
             if (scan)
                 ::raise(SIGKILL);
         }},
        {"the list shown, the copy not begun", [](ScanTest& t) {
             t.open_scanned(false);
             ::raise(SIGKILL);
         }},
        {"the copy half written", [](ScanTest& t) {
             t.open_scanned(false);
             static KillAtABox boxes;
             set_window_system(&boxes);
             FileSizeLimit limit(4000);
             mailbox_state.working_copy.finish();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        close_working_copy();
        ws.boxes.clear();
        write_mailbox(text);
        const std::string before = mailbox_bytes();
        const pid_t child = ::fork();
        if (child == 0) {
            row.until_killed(*this);
            std::_Exit(3);  // not killed where it should have been
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_EQ(mailbox_bytes(), before);
        EXPECT_EQ(read_file(lock_file()), std::to_string(child) + " " + this_host() + "\r\n");

        // The next start reads ahead in vain, then takes the lock over.
        EXPECT_FALSE(scan_fred());
        EXPECT_TRUE(ws.boxes.empty());
        EXPECT_EQ(open_startup_mailbox(), 0);
        EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_STALE_LOCK_TAKEN_OVER});
        EXPECT_EQ(mailbox_state.message_count, 30);
        EXPECT_FALSE(file_exists(lock_file()));
    }
}
