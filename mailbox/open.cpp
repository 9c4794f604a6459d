#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "settings/settings.h"
#include "platform/process.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"

using namespace mailbox_detail;

std::string mailbox_detail::spool_directory()
{
    return mail_settings.spool_dir.value_or("/spool/mail");
}

MailboxLinks mailbox_detail::mailbox_links()
{
    return mailbox_state.is_plain_file ? MailboxLinks::follow : MailboxLinks::owned_only;
}

std::unique_ptr<FileStream> mailbox_detail::open_mailbox_stream(MailboxRefusal& refusal)
{
    const int fd = open_mailbox_file(mailbox_state.mailbox_path, O_RDONLY, mailbox_links(), refusal);
    if (fd < 0)
        return nullptr;
    auto stream = FileStream::adopt(fd, "r");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

void mailbox_detail::tell_refusal(MailboxRefusal refusal, int style)
{
    const StringId id = refusal == MailboxRefusal::not_regular ? STR_NOT_A_MAILBOX_FILE : STR_UNABLE_TO_ACCESS;
    show_message(id, style, mailbox_state.mailbox_path.c_str());
}

namespace {
std::function<void()> unlock_hook;
}  // namespace

void set_unlock_hook_for_tests(std::function<void()> hook)
{
    unlock_hook = std::move(hook);
}

namespace {

// A working copy still to be written holds the open mailbox's lock: written,
// it lets go of it, and the lock can be taken for what comes next.
int finish_pending_copy()
{
    return mailbox_state.working_copy.pending() ? mailbox_state.working_copy.finish() : 0;
}

}  // namespace

int SpoolLock::take()
{
    release();
    if (finish_pending_copy() != 0)
        return -1;
    if (mailbox_state.is_plain_file)
        return 0;
    const int locked = lock_mailbox();
    if (locked == 0) {
        directory_ = spool_directory();
        name_ = mailbox_state.mailbox_name;
        held_ = true;
    }
    return locked;
}

int SpoolLock::try_take()
{
    release();
    if (finish_pending_copy() != 0)
        return -1;
    if (mailbox_state.is_plain_file)
        return 0;
    directory_ = spool_directory();
    name_ = mailbox_state.mailbox_name;
    held_ = create_lock(directory_, name_) == 0;
    return held_ ? 0 : -1;
}

int SpoolLock::try_take_quietly(const std::string& directory, const std::string& name)
{
    release();
    directory_ = directory;
    name_ = name;
    held_ = create_lock(directory_, name_, StaleLock::leave) == 0;
    return held_ ? 0 : -1;
}

void SpoolLock::release()
{
    if (!held_)
        return;
    held_ = false;
    remove_lock(directory_, name_);
    if (unlock_hook)
        unlock_hook();
}

namespace {

// The working copy and the index as they were before count messages were
// taken in: 0, or -1 when the working copy cannot be cut back.
int cut_back_to(int count)
{
    MailboxState& mb = mailbox_state;
    FileStream* copy = mb.working_copy.stream();
    if (!copy)
        return -1;
    const long end = count > 0 ? static_cast<long>(mb.index[count].offset) + mb.index[count].size : 0;
    copy->flush();  // a failing flush drops what it held
    copy->clear_error();
    if (::ftruncate(copy->descriptor(), end) != 0 || copy->seek(end, SEEK_SET) != 0)
        return -1;
    mb.message_count = count;
    return 0;
}

}  // namespace

int mailbox_detail::read_mailbox_text(FileStream& source, OnFailure on_failure)
{
    MailboxState& mb = mailbox_state;
    std::lock_guard guard(mb.working_copy_lock);
    if (!mb.working_copy)
        return -1;
    const int count = mb.message_count;
    const long start = source.tell();
    int result = append_messages(source);
    if (result == 0 && source.error()) {
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, mb.mailbox_path.c_str());
        result = -1;
    }
    if (result != 0) {
        if (on_failure == OnFailure::close || cut_back_to(count) != 0)
            close_working_copy();
        return -1;
    }
    // Where reading stopped, rather than a size asked for before: a plain
    // file that grew meanwhile is then not read twice from the same place.
    long end = source.tell();
    if (end >= 0)
        mb.recorded_size = static_cast<uint32_t>(end);
    note_file_read(source.descriptor(), start, end);
    return 0;
}

bool mailbox_detail::is_file_read(const struct stat& st)
{
    const MailboxState& mb = mailbox_state;
    return static_cast<uint64_t>(st.st_dev) == mb.read_device && static_cast<uint64_t>(st.st_ino) == mb.read_inode &&
           st.st_size >= static_cast<off_t>(mb.recorded_size);
}

namespace {

enum class Lock { held, busy, impossible };

// A lock that is not there and still cannot be made (a spool directory we
// may not write, or none) is not busy: no waiting makes it.
Lock attempt_lock(const std::string& spool, const std::string& name)
{
    struct stat st {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create_lock(spool, name) == 0)
            return Lock::held;
        if (::lstat(lock_path(spool, name).c_str(), &st) == 0)
            return Lock::busy;
        // Gone between the two, maybe: once more decides.
    }
    return Lock::impossible;
}

}  // namespace

int lock_mailbox()
{
    const std::string spool = spool_directory();
    for (;;) {
        const Lock lock = attempt_lock(spool, mailbox_state.mailbox_name);
        if (lock == Lock::held)
            return 0;
        if (lock == Lock::impossible) {
            // The mailbox stays open: nothing the user chose gives up its marks.
            show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, lock_path(spool, mailbox_state.mailbox_name).c_str());
            return -1;
        }
        int answer = show_message(STR_MAIL_FILE_BUSY, MB_ABORTRETRYIGNORE | MB_ERROR);
        // Anything but Retry or Ignore (a box closed without an answer, say)
        // gives up, so an absent user never leaves the program spinning.
        if (answer != MBID_RETRY && answer != MBID_IGNORE) {
            close_working_copy();
            return 1;
        }
    }
}

int open_mailbox()
{
    MailboxState& mb = mailbox_state;
    // Start-up may have failed to allocate the index: try again, rather than
    // read into no room at all.
    if (!mb.index && allocate_index() != 0)
        return -1;
    mb.awaited_path.clear();
    MailboxRefusal refusal;
    auto source = open_mailbox_stream(refusal);
    if (!source) {
        // A FIFO, a device, another's link in the mailbox's place: nothing
        // is read from it, and nothing ever written.
        if (refusal != MailboxRefusal::none) {
            tell_refusal(refusal, MB_CANCEL | MB_ERROR);
            return -1;
        }
        if (errno == ENOENT) {
            // No mail yet, or every message deleted: the network program
            // makes the file again with the next delivery, which it is
            // asked to announce.
            if (!mb.is_plain_file) {
                mb.awaited_path = mb.mailbox_path;
                if (!mb.mailbox_name.empty())
                    window_system().post_client_request(REQUEST_ADVISE, mb.mailbox_name);
            }
            return 0;
        }
        // Opened as empty, the mailbox would seem to hold no mail at all.
        show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, mb.mailbox_path.c_str());
        return -1;
    }
    source->set_buffer_size(stream_buffer_size());
    struct stat st {};
    ::fstat(source->descriptor(), &st);

    auto copy = FileStream::open_temporary();
    if (!copy) {
        show_message(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
        source->close();
        return -1;
    }
    copy->set_buffer_size(stream_buffer_size());
    {
        std::lock_guard guard(mb.working_copy_lock);
        close_working_copy();
        mb.working_copy.open(std::move(copy));
        mb.message_count = 0;
        mb.summaries.clear();
        mb.in_file.clear();
        mb.current_message = 0;
        mb.marks_changed = false;
        mb.message_shown = false;
        mb.untaken_size = 0;
        mb.read_device = static_cast<uint64_t>(st.st_dev);
        mb.read_inode = static_cast<uint64_t>(st.st_ino);
        mb.open_mark.mark(source->descriptor());
    }

    int result = read_mailbox_text(*source);
    source->close();
    if (result != 0)
        return -1;

    {
        std::lock_guard guard(mb.working_copy_lock);  // marks are set by the print thread too
        mb.current_message = 1;
        for (int i = 1; i <= mb.message_count; ++i) {
            if (!(mb.index[i].flags & MSG_READ)) {
                mb.current_message = i;
                break;
            }
        }
    }
    if (!mb.mailbox_name.empty())
        window_system().post_client_request(REQUEST_ADVISE, mb.mailbox_name);
    return 0;
}

namespace {

bool awaiting_mailbox()
{
    const MailboxState& mb = mailbox_state;
    return !mb.working_copy && !mb.is_plain_file && !mb.awaited_path.empty() && mb.awaited_path == mb.mailbox_path;
}

// The awaited mailbox, opened and listed once it is there and its lock free.
int open_awaited_mailbox()
{
    MailboxState& mb = mailbox_state;
    FileStatus status;
    if (query_file_status(mb.mailbox_path, status) != 0)
        return 0;  // still not there
    // What came is no mailbox (a FIFO, another's link): not told at every
    // round, and never read.
    MailboxRefusal refusal;
    if (!open_mailbox_stream(refusal))
        return 0;
    SpoolLock lock;
    if (lock.try_take() != 0)
        return 0;  // being delivered: the next round opens it
    int opened = open_mailbox();
    lock.release();
    if (opened != 0 || !mb.working_copy)
        return 0;
    build_summary_list();
    return 1;
}

}  // namespace

int mailbox_changed()
{
    MailboxState& mb = mailbox_state;
    if (awaiting_mailbox()) {
        FileStatus status;
        return query_file_status(mb.mailbox_path, status) == 0 && status.size != 0 ? 1 : 0;
    }
    if (!mb.working_copy)
        return 0;
    FileStatus status;
    if (query_file_status(mb.mailbox_path, status) != 0) {
        show_message(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, mb.mailbox_path.c_str());
        return 0;
    }
    return status.size != mb.recorded_size ? 1 : 0;
}

namespace {

int take_in_new_mail()
{
    MailboxState& mb = mailbox_state;
    // A file that is no mailbox now (planted meanwhile) is left for the
    // rewrite to refuse, with its message.
    MailboxRefusal refusal;
    auto source = open_mailbox_stream(refusal);
    if (!source)
        return 0;
    std::lock_guard guard(mb.working_copy_lock);
    FileStream* copy = mb.working_copy.stream();
    if (!copy)
        return 0;
    // Read on from recorded_size, another file's text would come in as mail;
    // the rewrite tells the user and reads that file afresh.
    struct stat st {};
    if (::fstat(source->descriptor(), &st) != 0 || !is_file_read(st))
        return 0;
    source->seek(static_cast<long>(mb.recorded_size), SEEK_SET);
    copy->seek(0, SEEK_END);
    // A failure (reported) leaves the mailbox as it was, marks and all:
    // mail past the index limit waits in the file, told once.
    if (read_mailbox_text(*source, OnFailure::keep_open) != 0 && ::fstat(source->descriptor(), &st) == 0)
        mb.untaken_size = static_cast<uint32_t>(st.st_size);
    source->close();
    return 1;
}

}  // namespace

int absorb_new_mail()
{
    MailboxState& mb = mailbox_state;
    if (awaiting_mailbox())
        return open_awaited_mailbox();
    if (!mb.working_copy)
        return 0;
    if (mb.untaken_size != 0) {
        FileStatus status;
        if (query_file_status(mb.mailbox_path, status) == 0 && status.size == mb.untaken_size)
            return 0;
    }
    // The network program holds the lock while it appends: with the lock
    // busy a message may be half written, so this round is skipped.
    SpoolLock lock;
    if (lock.try_take() != 0)
        return 0;
    return take_in_new_mail();
}
