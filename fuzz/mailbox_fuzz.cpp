// Arbitrary bytes as a mailbox file: read, listed, marked and rewritten, and
// the rewritten file read and rewritten once more.
//
// Checked: the index invariants after every read (entry 1 at 0, each entry
// where the previous ends, the working copy ending with the last, each entry
// beginning with "From "), the same index, summaries and working copy when
// the file is scanned first and copied after it is listed, one summary line
// per message with its mark columns, each shown message the text of all its
// bytes, a rewrite that succeeds and keeps exactly the kept messages, the
// same bytes whether the rewrite wrote from the first change on or the
// whole text, and a second (whole) rewrite of the result that changes no
// byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mime/mime.h"
#include "platform/window_system.h"

namespace {

class ListOnly final : public SilentWindowSystem {
public:
    std::vector<std::string> lines;
    int message_box(const MessageBoxRequest&) override { return MBID_CANCEL; }
    bool list_exists() override { return true; }
    void list_delete_all() override { lines.clear(); }
    void list_insert_end(std::string_view text) override { lines.emplace_back(text); }
    std::string list_item_text(int position) override
    {
        return position >= 0 && position < static_cast<int>(lines.size()) ? lines[position] : std::string();
    }
    void list_set_item_text(int position, std::string_view text) override
    {
        if (position >= 0 && position < static_cast<int>(lines.size()))
            lines[position] = std::string(text);
    }
    // Work for after the list is drawn waits for the check to run it.
    void after_list_drawn(std::function<void()> work) override { held.push_back(std::move(work)); }
    std::vector<std::function<void()>> held;
    bool view_exists() override { return true; }
    long view_text_length() override { return static_cast<long>(view.size()); }
    void view_clear_selection() override { view.clear(); }
    long view_import(long position, std::string_view bytes) override
    {
        view.append(bytes);
        return position + static_cast<long>(bytes.size());
    }
    std::string view;
};

ListOnly window;
std::string box_path;
std::string box_folder;

void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string working_copy()
{
    FileStream& copy = *mailbox_state.working_copy.stream();
    copy.seek(0, SEEK_SET);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = copy.read(chunk, sizeof chunk)) > 0)
        out.append(chunk, n);
    return out;
}

void check_index()
{
    const std::string copy = working_copy();
    long end = 0;
    for (int i = 1; i <= mailbox_state.message_count; ++i) {
        const MessageEntry& e = mailbox_state.index[i];
        if (e.offset != end)
            fail("an entry does not begin where the previous one ends");
        if (e.size < 5 || copy.compare(static_cast<size_t>(e.offset), 5, "From ") != 0)
            fail("an entry does not begin with \"From \"");
        if (e.flags & ~static_cast<uint32_t>(MSG_READ))
            fail("a fresh entry carries marks other than read");
        end = e.offset + e.size;
    }
    if (static_cast<long>(copy.size()) != end)
        fail("the working copy does not end with the last entry");
}

bool open_box()
{
    close_working_copy();
    if (open_mailbox() != 0 || !mailbox_open())
        return false;
    check_index();
    return true;
}

bool setup()
{
    set_window_system(&window);
    mail_settings.capacity = 60;
    if (allocate_index() != 0)
        std::abort();
    char pattern[] = "/tmp/tovik-fuzz-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    box_path = std::string(pattern) + "/box";
    box_folder = pattern;
    std::atexit([] {
        close_working_copy();
        ::unlink(box_path.c_str());
        ::rmdir(box_folder.c_str());
    });
    mailbox_state.mailbox_path = box_path;
    mailbox_state.is_plain_file = 1;
    return true;
}

// The input as the mailbox file, opened: false when it did not open.
bool open_input(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(box_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    return open_box();
}

// What an open leaves for what follows, but the working copy's bytes.
struct Opened {
    std::vector<MessageEntry> index;
    std::vector<SummaryTexts> summaries;
    std::vector<MessageInFile> in_file;
    uint32_t recorded_size = 0;
    int current = 0;
};

Opened opened()
{
    const MailboxState& mb = mailbox_state;
    return {std::vector<MessageEntry>(mb.index.get(), mb.index.get() + mb.message_count + 1), mb.summaries,
            mb.in_file, mb.recorded_size, mb.current_message};
}

bool same(const Opened& a, const Opened& b)
{
    if (a.index.size() != b.index.size() || a.summaries.size() != b.summaries.size() ||
        a.in_file.size() != b.in_file.size() || a.recorded_size != b.recorded_size || a.current != b.current)
        return false;
    for (size_t i = 1; i < a.index.size(); ++i)
        if (a.index[i].offset != b.index[i].offset || a.index[i].size != b.index[i].size ||
            a.index[i].flags != b.index[i].flags)
            return false;
    for (size_t i = 1; i < a.summaries.size(); ++i)
        if (a.summaries[i].known != b.summaries[i].known || a.summaries[i].sender != b.summaries[i].sender ||
            std::strcmp(a.summaries[i].date, b.summaries[i].date) != 0 ||
            a.summaries[i].subject != b.summaries[i].subject || b.summaries[i].raw_sender ||
            b.summaries[i].raw_subject)
            return false;
    for (size_t i = 1; i < a.in_file.size(); ++i)
        if (a.in_file[i].offset != b.in_file[i].offset || a.in_file[i].flags != b.in_file[i].flags ||
            a.in_file[i].as_written != b.in_file[i].as_written)
            return false;
    return true;
}

// The file opened again in two halves, as start-up opens a mailbox read
// ahead: scanned under its lock, listed, then copied. The list must come
// from what the open in one pass gives, and the copy must be its copy; the
// mailbox stays open so.
void open_in_two_halves(bool opened_in_one_pass)
{
    const Opened one = opened_in_one_pass ? opened() : Opened{};
    const std::string copy = opened_in_one_pass ? working_copy() : std::string();
    close_working_copy();
    MailboxState& mb = mailbox_state;
    mb.is_plain_file = 0;
    mb.mailbox_name = "box";
    mail_settings.spool_dir = box_folder;
    ScannedMailboxPtr scan = scan_mailbox({box_folder, "box", box_path, mail_settings.capacity});
    if (static_cast<bool>(scan) != opened_in_one_pass)
        fail("the scan and the open in one pass differ in what they read");
    if (scan) {
        open_startup_mailbox(std::move(scan));
        if (!mb.working_copy.pending() || !same(one, opened()))
            fail("the list read ahead is not the list of the open in one pass");
        std::vector<std::function<void()>> held = std::move(window.held);
        window.held.clear();
        for (auto& work : held)
            work();
        if (mb.working_copy.pending() || working_copy() != copy || !same(one, opened()))
            fail("the copy written after the list is not the copy of the open in one pass");
        if (::access((box_folder + "/box.lck").c_str(), F_OK) == 0)
            fail("the lock outlived the copy");
    }
    mb.is_plain_file = 1;
    mail_settings.spool_dir.reset();
}

// Marks chosen by the input's own bytes; the messages kept.
int mark(const uint8_t* data, size_t size)
{
    int kept = 0;
    for (int i = 1; i <= mailbox_state.message_count; ++i) {
        // From the end, where the bytes are least constrained by the format.
        const uint8_t b = data[size - 1 - static_cast<size_t>(i - 1) % size];
        mailbox_state.current_message = i;
        if (b & 1)
            mark_deleted(i);
        if (b & 2) {
            window.view.clear();
            display_message(i);
            const MessageEntry& entry = mailbox_state.index[i];
            const std::string stored = working_copy().substr(static_cast<size_t>(entry.offset),
                                                             static_cast<size_t>(entry.size));
            if (window.view != shown_message_text(stored))
                fail("a shown message is not the whole message's text");
        }
        if (b & 4)
            mark_unread(i);
        if (!(mailbox_state.index[i].flags & MSG_DELETED))
            ++kept;
    }
    mailbox_state.marks_changed = true;
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = setup();
    (void)ready;
    // Half the inputs read through a small stream buffer, so that lines,
    // CR LF pairs and message starts also fall across the buffer's end.
    const uint8_t last = size ? data[size - 1] : 0;
    set_stream_buffer_for_tests((last & 1) ? 16 + last % 113 : 0);
    const bool opened = open_input(data, size);
    open_in_two_halves(opened);
    if (!opened)
        return 0;
    check_index();

    const int count = mailbox_state.message_count;
    build_summary_list();
    if (static_cast<int>(window.lines.size()) != count)
        fail("one summary line per message");
    for (int i = 1; i <= count; ++i) {
        const std::string& line = window.lines[static_cast<size_t>(i) - 1];
        // The texts gathered while reading equal those read back.
        if (static_cast<size_t>(i) < mailbox_state.summaries.size()) {
            SummaryTexts& texts = mailbox_state.summaries[static_cast<size_t>(i)];
            const bool known = texts.known;
            texts.known = false;
            if (summary_line(i) != line)
                fail("a summary line gathered while reading differs from the working copy's");
            texts.known = known;
        }
        const uint32_t flags = mailbox_state.index[i].flags;
        if (line.size() < 2 || line[0] != ' ' || line[1] != ((flags & MSG_READ) ? 'Y' : 'N'))
            fail("mark columns");
    }

    const int kept = mark(data, size);
    if (rewrite_mailbox() != 0)
        fail("the rewrite failed");
    if (kept == 0) {
        if (::access(box_path.c_str(), F_OK) == 0)
            fail("an emptied mailbox file stays");
        return 0;
    }
    const std::string first = file_bytes(box_path);

    // The same marks on the same file, the whole text written.
    set_rewrite_seam_for_tests({false, nullptr, true});
    if (!open_input(data, size) || mark(data, size) != kept || rewrite_mailbox() != 0)
        fail("the whole rewrite failed");
    if (file_bytes(box_path) != first)
        fail("the rewrite from the first change and the whole rewrite differ");

    if (!open_box())
        fail("the rewritten mailbox does not open");
    if (mailbox_state.message_count != kept)
        fail("the rewrite did not keep exactly the kept messages");
    mailbox_state.marks_changed = true;
    if (rewrite_mailbox() != 0)
        fail("the second rewrite failed");
    set_rewrite_seam_for_tests({});
    if (file_bytes(box_path) != first)
        fail("rewriting a rewritten mailbox changed it");
    return 0;
}
