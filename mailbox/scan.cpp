// Start-up's open in two halves: the mailbox file scanned ahead, before the
// window exists, and the working copy written once the list has been drawn.
// The spool lock is taken before the scan and let go only when the copy
// holds every message, so the file read twice is the same file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/window_system.h"

using namespace mailbox_detail;

struct ScannedMailbox {
    MailboxScanRequest request;
    SpoolLock lock;
    std::unique_ptr<FileStream> source;
    struct stat status {};
    std::unique_ptr<MessageEntry[]> index;
    int count = 0;
    std::vector<SummaryTexts> summaries;
    std::vector<MessageInFile> in_file;
    long end = 0;  // where reading stopped
};

void ScannedMailboxRelease::operator()(ScannedMailbox* scan) const
{
    delete scan;
}

// The copy still to be written: the lock held since before the scan, and the
// mailbox file the scan read, open.
struct PendingCopy {
    SpoolLock lock;
    std::unique_ptr<FileStream> source;
    std::thread::id owner;  // the thread that may write it
    bool writing = false;
};

namespace {

// Whether allocate_index would give the index this room.
bool index_allowed(int32_t capacity)
{
    return capacity >= 0 && (static_cast<long long>(capacity) + 1) * 12 < 65536;
}

int first_unread()
{
    const MailboxState& mb = mailbox_state;
    for (int i = 1; i <= mb.message_count; ++i)
        if (!(mb.index[i].flags & MSG_READ))
            return i;
    return 1;
}

bool same_in_file(const std::vector<MessageInFile>& a, const std::vector<MessageInFile>& b, int count)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 1; i < a.size() && i <= static_cast<size_t>(count); ++i)
        if (a[i].offset != b[i].offset || a[i].flags != b[i].flags || a[i].as_written != b[i].as_written)
            return false;
    return true;
}

}  // namespace

WorkingCopy::WorkingCopy() = default;
WorkingCopy::~WorkingCopy() = default;

FileStream* WorkingCopy::stream()
{
    if (pending_ && finish() != 0)
        return nullptr;
    return file_.get();
}

void WorkingCopy::open(std::unique_ptr<FileStream> file)
{
    file_ = std::move(file);
    pending_.reset();
}

void WorkingCopy::open_pending(std::unique_ptr<FileStream> file, std::unique_ptr<PendingCopy> pending)
{
    file_ = std::move(file);
    pending_ = std::move(pending);
}

void WorkingCopy::close()
{
    pending_.reset();
    if (file_) {
        file_->close();
        file_.reset();
    }
}

int WorkingCopy::finish()
{
    if (!pending_)
        return file_ ? 0 : -1;
    // Another thread waits for the main one, never writes in its place; and
    // what reads while the copy is being written (a box of its failure is up)
    // finds none.
    if (pending_->writing || std::this_thread::get_id() != pending_->owner)
        return -1;
    MailboxState& mb = mailbox_state;
    std::lock_guard guard(mb.working_copy_lock);
    pending_->writing = true;
    FileStream& source = *pending_->source;
    source.rewind();

    // The load that open_mailbox makes, into records of its own: the index
    // the list was shown from must be what it finds.
    std::vector<MessageEntry> index;
    std::vector<MessageInFile> in_file;
    LoadTarget target;
    int result = -1;
    try {
        index.resize(static_cast<size_t>(mb.index_capacity) + 1);
    } catch (const std::bad_alloc&) {
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, "tmp file");
    }
    if (!index.empty()) {
        target.index = index.data();
        target.limit = std::min(mail_settings.capacity, mb.index_capacity);
        target.capacity = mb.index_capacity;
        target.in_file = &in_file;
        target.copy = file_.get();
        result = load_into(source, target);
        if (result == 0 && source.error()) {
            show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, mb.mailbox_path.c_str());
            result = -1;
        }
    }
    if (result != 0) {
        // As a failed open at start-up: the box, no mailbox, the lock let
        // go, the end.
        close();
        mb.message_count = 0;
        end_process(1);
    }

    bool same = target.count == mb.message_count && same_in_file(in_file, mb.in_file, target.count);
    for (int i = 1; same && i <= target.count; ++i) {
        const MessageEntry& now = index[static_cast<size_t>(i)];
        const MessageEntry& shown = mb.index[i];
        same = now.offset == shown.offset && now.size == shown.size &&
               (static_cast<size_t>(i) >= mb.in_file.size() || now.flags == mb.in_file[static_cast<size_t>(i)].flags);
    }
    if (!same) {
        // The file changed under the lock (written by someone who does not
        // take it): the mailbox is what the copy now holds, its marks as the
        // file gives them, its lines made from the copy.
        std::copy(index.begin(), index.begin() + target.count + 1, mb.index.get());
        mb.message_count = target.count;
        mb.in_file = std::move(in_file);
        mb.summaries.clear();
        mb.marks_changed = false;
        mb.current_message = first_unread();
    }
    const long end = source.tell();
    if (end >= 0)
        mb.recorded_size = static_cast<uint32_t>(end);
    note_file_read(source.descriptor(), 0, end);
    pending_.reset();  // the lock with it: every message is in the copy
    if (!same)
        build_summary_list();
    return 0;
}

ScannedMailboxPtr scan_mailbox(const MailboxScanRequest& request)
{
    if (!index_allowed(request.capacity))
        return nullptr;
    ScannedMailboxPtr scan(new (std::nothrow) ScannedMailbox);
    if (!scan)
        return nullptr;
    scan->request = request;
    if (scan->lock.try_take_quietly(request.spool_dir, request.mailbox_name) != 0)
        return nullptr;
    MailboxRefusal refusal;
    const int fd = open_mailbox_file(request.mailbox_path, O_RDONLY, MailboxLinks::owned_only, refusal);
    if (fd < 0)
        return nullptr;
    scan->source = FileStream::adopt(fd, "r");
    if (!scan->source) {
        ::close(fd);
        return nullptr;
    }
    scan->source->set_buffer_size(stream_buffer_size());
    if (::fstat(fd, &scan->status) != 0)
        return nullptr;
    scan->index.reset(new (std::nothrow) MessageEntry[static_cast<size_t>(request.capacity) + 1]);
    if (!scan->index)
        return nullptr;

    LoadTarget target;
    target.index = scan->index.get();
    target.limit = request.capacity;
    target.capacity = request.capacity;
    target.summaries = &scan->summaries;
    target.in_file = &scan->in_file;
    target.decoding = SummaryDecoding::later;
    target.quiet = true;
    if (load_into(*scan->source, target) != 0 || scan->source->error())
        return nullptr;
    scan->count = target.count;
    scan->end = scan->source->tell();
    if (scan->end < 0)
        return nullptr;
    return scan;
}

namespace {

// The scan as the open of the mailbox named now: 0 opened, its copy pending;
// 1 when the scan is not of it (nothing changed, the scan let go); -1 when
// no working copy can be made (told).
int open_scanned_mailbox(ScannedMailboxPtr scan)
{
    MailboxState& mb = mailbox_state;
    const MailboxScanRequest& asked = scan->request;
    struct stat named {};
    if (mb.is_plain_file || mb.mailbox_path != asked.mailbox_path || mb.mailbox_name != asked.mailbox_name ||
        spool_directory() != asked.spool_dir || mail_settings.capacity != asked.capacity || !mb.index ||
        mb.index_capacity != asked.capacity || ::stat(mb.mailbox_path.c_str(), &named) != 0 ||
        named.st_dev != scan->status.st_dev || named.st_ino != scan->status.st_ino)
        return 1;

    mb.awaited_path.clear();
    auto copy = FileStream::open_temporary();
    if (!copy) {
        show_message(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
        return -1;
    }
    copy->set_buffer_size(stream_buffer_size());
    auto pending = std::make_unique<PendingCopy>();
    pending->lock = std::move(scan->lock);
    pending->source = std::move(scan->source);
    pending->owner = std::this_thread::get_id();
    const int fd = pending->source->descriptor();
    {
        std::lock_guard guard(mb.working_copy_lock);
        close_working_copy();
        mb.working_copy.open_pending(std::move(copy), std::move(pending));
        std::copy(scan->index.get(), scan->index.get() + scan->count + 1, mb.index.get());
        mb.message_count = scan->count;
        mb.summaries = std::move(scan->summaries);
        decode_summary_texts(mb.summaries);
        mb.in_file = std::move(scan->in_file);
        mb.marks_changed = false;
        mb.message_shown = false;
        mb.untaken_size = 0;
        mb.read_device = static_cast<uint64_t>(scan->status.st_dev);
        mb.read_inode = static_cast<uint64_t>(scan->status.st_ino);
        mb.open_mark.mark(fd);
        mb.recorded_size = static_cast<uint32_t>(scan->end);
        mb.current_message = first_unread();
    }
    if (!mb.mailbox_name.empty())
        window_system().post_client_request(REQUEST_ADVISE, mb.mailbox_name);
    // Lines the scan had no room to gather are read from the copy when they
    // are drawn: it is written before they are listed.
    const auto count = static_cast<size_t>(mb.message_count);
    const bool gathered = count == 0 || (mb.summaries.size() > count &&
                                         std::all_of(mb.summaries.begin() + 1, mb.summaries.begin() + count + 1,
                                                     [](const SummaryTexts& texts) { return texts.known; }));
    if (!gathered)
        mb.working_copy.finish();
    return 0;
}

}  // namespace

int open_startup_mailbox(ScannedMailboxPtr scan)
{
    if (scan) {
        const int opened = open_scanned_mailbox(std::move(scan));
        if (opened < 0)
            end_process(1);
        if (opened == 0) {
            build_summary_list();
            // Once the list has been drawn: the copy written, unless a
            // reader wrote it already, then what an interrupted rewrite left
            // named, as after any open.
            window_system().after_list_drawn([] {
                if (mailbox_state.working_copy.finish() == 0)
                    tell_saved_copies();
            });
            return 0;
        }
    }
    SpoolLock lock;
    if (lock.take() != 0)
        end_process(1);
    int result = open_mailbox();
    lock.release();
    if (result != 0)
        end_process(1);
    build_summary_list();
    tell_saved_copies();  // after the lock has gone: the box waits for the user
    return 0;
}
