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
protected:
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
