#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"

using namespace mailbox_detail;

namespace {

constexpr std::string_view read_status = "Status: R\n";

RewriteSeam seam;

int report(StringId id, int style, const char* argument = nullptr)
{
    show_message(id, style, argument);
    return -1;
}

// Writes the messages that are kept, each with a "Status: R" line before its
// empty line when it was read. 0, or -1 when the output failed or the
// working copy could not give back a message whole.
int write_kept_messages(FileStream& out, bool& wrote_any)
{
    MailboxState& mb = mailbox_state;
    // Characters written since the last line end: a "From " line that would
    // not begin a line or a 255-character piece would not begin a message.
    size_t column = 0;
    wrote_any = false;
    for (int i = 1; i <= mb.message_count; ++i) {
        const MessageEntry& entry = mb.index[i];
        if (entry.flags & MSG_DELETED)
            continue;
        // A message whose last line lacks its end (mail taken in after a
        // file that ended so) would swallow the next one.
        if (column % (piece_buffer - 1) != 0) {
            out.write("\n", 1);
            column = 0;
        }
        wrote_any = true;
        MessageReader reader(i);
        while (size_t length = reader.next()) {
            const char* piece = reader.piece();
            if (reader.section() == MessageReader::Section::empty_line) {
                if (entry.flags & MSG_READ)
                    out.write(read_status);
                out.write("\n", 1);
                // The body goes unchanged, so not piece by piece.
                column = reader.pass_rest(out, 0);
            } else {
                out.write(piece, length);
                column = piece[length - 1] == '\n' ? 0 : column + length;
            }
            if (out.error())
                return -1;
        }
        if (!reader.whole())
            return -1;
    }
    return 0;
}

// All messages gone: the file goes too. Emptying it is the next best thing.
int remove_mailbox_file(const std::string& target, bool exists)
{
    if (!exists || ::unlink(target.c_str()) == 0 || errno == ENOENT)
        return 0;
    MailboxRefusal refusal;
    int fd = open_mailbox_file(target, O_WRONLY | O_TRUNC, mailbox_links(), refusal);
    if (fd < 0)
        return report(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    ::close(fd);
    return 0;
}

int probe(std::string_view step)
{
    if (seam.probe && seam.probe(step) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// The complete copies the user was told about, by mailbox file: each goes
// once its mailbox file is complete again.
std::map<std::string, std::string> told_copies;

void forget_told_copy(const std::string& target)
{
    auto found = told_copies.find(target);
    if (found == told_copies.end())
        return;
    ::unlink(found->second.c_str());
    told_copies.erase(found);
}

bool write_at(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Reserves the blocks of size bytes without changing the file's size, so
// that a kill right after leaves the file as it was. Where the file system
// cannot, the C library's reservation may write zeros past the end.
int reserve(int fd, off_t size)
{
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    int error = ::posix_fallocate(fd, 0, size);
    errno = error;
    return error == 0 ? 0 : -1;
}

bool out_of_room(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// The kept messages in a private file, complete and synced under its saved
// name: in the first place of saved_copy_places that takes the file and has
// room for it. nullptr when none did or the working copy failed.
std::unique_ptr<PendingFile> save_copy(const std::string& target, bool& wrote_any)
{
    for (const SavedCopyPlace& place : saved_copy_places(target)) {
        auto saved = PendingFile::in_directory(place.directory, place.writing);
        if (!saved)
            continue;
        FileStream& out = saved->stream();
        out.set_buffer_size(stream_buffer_size());
        if (write_kept_messages(out, wrote_any) != 0 && !out.error())
            return nullptr;  // the working copy failed: no place helps
        if (out.error() || probe("copied") != 0 || saved->finish() != 0) {
            if (out_of_room(errno))
                continue;
            return nullptr;
        }
        const std::string& path = saved->path();
        const std::string unique = path.substr(path.size() - 6);
        if (saved->publish(place.directory + "/" + place.saved + unique) == 0)
            return saved;
    }
    return nullptr;
}

// Where no new file can take the mailbox file's place: the new text goes to
// a private file first, then over the mailbox file from its start, which is
// cut to the new length only after that is synced. The room is reserved
// before any byte changes, so a full disk fails first; a text no longer than
// the old needs no new room. From the first byte written until the file is
// complete, the private file is the complete copy: it stays and the user is
// told where it is, after a kill at the next open.
int rewrite_in_place(const std::string& target, bool exists)
{
    bool wrote_any = false;
    auto saved = save_copy(target, wrote_any);
    if (!saved || probe("saved") != 0)
        return report(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    if (!wrote_any)
        return remove_mailbox_file(target, exists);

    auto in = FileStream::open(saved->path(), "rb");
    // Looked at again: what stands there now may have been put there since.
    MailboxRefusal refusal = MailboxRefusal::none;
    int fd = in ? open_mailbox_file(target, O_WRONLY | O_CREAT, mailbox_links(), refusal) : -1;
    if (fd < 0 && refusal != MailboxRefusal::none) {
        tell_refusal(refusal, MB_OK | MB_ERROR);
        return -1;
    }
    if (fd < 0)
        return report(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, mailbox_state.mailbox_path.c_str());
    struct stat before {}, copy {};
    if (::fstat(fd, &before) != 0 || ::fstat(in->descriptor(), &copy) != 0 || reserve(fd, copy.st_size) != 0 ||
        probe("reserved") != 0) {
        struct stat now {};
        if (::fstat(fd, &now) == 0 && now.st_size > before.st_size)
            ::ftruncate(fd, before.st_size);
        ::close(fd);
        return report(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    }

    in->set_buffer_size(stream_buffer_size());
    std::string chunk(stream_buffer_size(), '\0');
    off_t at = 0;
    bool ok = true;
    while (ok) {
        const size_t got = in->read(chunk.data(), chunk.size());
        if (got == 0) {
            ok = !in->error() && at == copy.st_size;
            break;
        }
        ok = write_at(fd, chunk.data(), got, at) && probe("written") == 0;
        at += static_cast<off_t>(got);
    }
    ok = ok && ::fsync(fd) == 0 && probe("synced") == 0;
    struct stat now {};
    if (ok && ::fstat(fd, &now) == 0 && now.st_size > at)
        ok = ::ftruncate(fd, at) == 0 && ::fsync(fd) == 0 && probe("cut") == 0;
    const bool sized = ::fstat(fd, &now) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok) {
        // Gone for good, or a power loss could bring it back to be named.
        const std::string directory = directory_of(saved->path());
        saved.reset();
        sync_directory(directory);
        return 0;
    }
    // Part new text, part old: the working copy still holds every message,
    // so a retry only has to take in mail that arrives from now on.
    if (sized)
        mailbox_state.recorded_size = static_cast<uint32_t>(now.st_size);
    saved->keep();
    forget_told_copy(target);
    told_copies[target] = saved->path();
    return report(STR_MAILBOX_INCOMPLETE, MB_OK | MB_ERROR, saved->path().c_str());
}

// Replaces the mailbox file by the kept messages: a new file beside it,
// complete and synced before it takes the old one's name, so that a failure
// at any point leaves the old file as it was.
int replace_mailbox_file(const std::string& target, bool exists, const struct stat& old_status)
{
    auto pending = seam.in_place ? nullptr : PendingFile::beside(target);
    if (!pending)
        return rewrite_in_place(target, exists);
    FileStream& out = pending->stream();
    out.set_buffer_size(stream_buffer_size());
    // A file owned by another user or group (a spool shared with the network
    // program through a group, say) keeps its owners only when rewritten in
    // place: a new file would be ours alone.
    if (exists && (old_status.st_uid != ::geteuid() || old_status.st_gid != ::getegid()) &&
        ::fchown(out.descriptor(), old_status.st_uid, old_status.st_gid) != 0) {
        pending.reset();
        return rewrite_in_place(target, exists);
    }
    bool wrote_any = false;
    int result = write_kept_messages(out, wrote_any);
    if (result == 0 && wrote_any)
        result = pending->commit(target, exists ? old_status.st_mode & 07777 : PendingFile::default_mode());
    const int error = errno;
    if (result == 0 && !wrote_any) {
        pending.reset();
        return remove_mailbox_file(target, exists);
    }
    if (result == 0)
        return 0;
    pending.reset();
    // Beside a file bigger than the free space a new one may not fit, where
    // writing over the old one needs no more room than its text grows by.
    if (out_of_room(error))
        return rewrite_in_place(target, exists);
    return report(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
}

// The mailbox file the rewrite writes to: the file itself when the path is a
// symbolic link. 0, or -1 after STR_UNABLE_TO_ACCESS when it may not be written.
int find_target(std::string& target, bool& exists, struct stat& old_status)
{
    const std::string& path = mailbox_state.mailbox_path;
    target = path;
    exists = ::stat(path.c_str(), &old_status) == 0;
    if (!exists)
        return 0;
    // A file that may not be written is not replaced behind its back.
    MailboxRefusal refusal;
    std::string file;
    int fd = open_mailbox_file(path, O_WRONLY, mailbox_links(), refusal, &file);
    if (fd < 0 && refusal != MailboxRefusal::none) {
        tell_refusal(refusal, MB_OK | MB_ERROR);
        return -1;
    }
    if (fd < 0)
        return report(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, path.c_str());
    ::fstat(fd, &old_status);  // the file that is replaced, whatever the path leads to now
    ::close(fd);
    // Through a symbolic link the file itself is replaced, not the link: for
    // a spool mailbox the one the checked links lead to.
    target = mailbox_links() == MailboxLinks::follow ? mailbox_file_of(path) : file;
    return 0;
}

int write_mailbox_file()
{
    std::string target;
    bool exists = false;
    struct stat old_status {};
    if (find_target(target, exists, old_status) != 0)
        return -1;
    if (replace_mailbox_file(target, exists, old_status) != 0)
        return -1;
    forget_told_copy(target);
    return 0;
}

// The mailbox file is not the one that was read: another copy of the
// program, say, rewrote it meanwhile. Writing ours would undo that and
// bring back what it had dropped, so the file is read again as it stands.
int read_again()
{
    show_message(STR_MAILBOX_CHANGED_ELSEWHERE, MB_OK | MB_ERROR, mailbox_state.mailbox_path.c_str());
    close_working_copy();
    mailbox_state.message_count = 0;
    if (open_mailbox() == 0 && mailbox_open())
        build_summary_list();
    return -1;
}

void announce_again()
{
    // The mailbox stays open after a failed rewrite; keep its announcements.
    if (!mailbox_state.mailbox_name.empty())
        window_system().post_client_request(REQUEST_ADVISE, mailbox_state.mailbox_name);
}

}  // namespace

void set_rewrite_seam_for_tests(RewriteSeam s)
{
    seam = std::move(s);
}

int rewrite_mailbox()
{
    MailboxState& mb = mailbox_state;
    if (!mb.working_copy)
        return 0;
    if (!mb.mailbox_name.empty())
        window_system().post_client_request(REQUEST_UNADVISE, mb.mailbox_name);
    // Taken before the marks are looked at: a print thread copying a message
    // sets its read mark under this lock, and the mark must not come just
    // after a rewrite that found none and is about to close the working copy.
    std::lock_guard guard(mb.working_copy_lock);
    if (!mb.marks_changed) {
        close_working_copy();
        mb.message_count = 0;
        return 0;
    }

    // Something planted in the mailbox's place (a FIFO, another user's link)
    // is neither read nor written; the mailbox stays open with its marks.
    MailboxRefusal refusal;
    if (!open_mailbox_stream(refusal) && refusal != MailboxRefusal::none) {
        tell_refusal(refusal, MB_OK | MB_ERROR);
        announce_again();
        return -1;
    }
    struct stat now {};
    if (::stat(mb.mailbox_path.c_str(), &now) == 0 ? !is_file_read(now) : errno == ENOENT)
        return read_again();
    mb.working_copy->seek(0, SEEK_END);
    if (mailbox_changed() == 1) {
        auto source = open_mailbox_stream(refusal);
        if (!source) {
            show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, mb.mailbox_path.c_str());
            announce_again();
            return -1;
        }
        source->seek(static_cast<long>(mb.recorded_size), SEEK_SET);
        mb.working_copy->seek(0, SEEK_END);
        // A failure leaves the mailbox open as it was, as any other failure
        // of the rewrite does: the marks are the user's work.
        int loaded = read_mailbox_text(*source, OnFailure::keep_open);
        source->close();
        if (loaded != 0) {
            report(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
            if (mailbox_open())
                announce_again();
            return -1;
        }
    }

    // Unlike an emptied-then-rewritten file, a failed write here leaves the
    // mailbox open with every mark, so the rewrite can be tried again.
    if (write_mailbox_file() != 0) {
        announce_again();
        return -1;
    }
    mb.message_count = 0;
    close_working_copy();
    return 0;
}

namespace {

// Opens and lists the mailbox now named, under its lock for a spool mailbox.
// A lock given up is told once more and gives given_up; no mailbox is open.
int open_and_list(int given_up)
{
    if (!mailbox_state.is_plain_file) {
        if (int locked = lock_mailbox(); locked != 0) {
            if (locked == 1)
                show_message(STR_MAIL_FILE_BUSY, MB_OK | MB_ERROR);
            return given_up;
        }
    }
    int opened = open_mailbox();
    unlock_mailbox();
    if (opened != 0)
        return 1;
    build_summary_list();
    tell_saved_copies();
    return 0;
}

}  // namespace

namespace {

// Whether writing the open mailbox back takes its spool lock: with no
// mailbox open there is nothing to write, and nothing is locked for it.
bool rewrite_needs_lock()
{
    return !mailbox_state.is_plain_file && mailbox_open();
}

// The spool lock for writing the open mailbox back: lock_mailbox's result.
// A mailbox the user gave up (Abort on "Mail file is busy") is closed
// without its marks: its lines leave the list, and the user is told.
int lock_for_rewrite()
{
    const int locked = lock_mailbox();
    if (locked == 1) {
        build_summary_list();  // nothing is open: an empty list
        show_message(STR_CLOSED_MARKS_NOT_WRITTEN, MB_OK | MB_ICONEXCLAMATION, mailbox_state.mailbox_name.c_str());
    }
    return locked;
}

// A mailbox has been named (start-up may have stopped before it was).
bool mailbox_chosen()
{
    const MailboxState& mb = mailbox_state;
    return mb.is_plain_file ? !mb.mailbox_path.empty() : !mb.mailbox_name.empty();
}

}  // namespace

int reload_mailbox()
{
    const bool locking = rewrite_needs_lock();
    if (locking && lock_for_rewrite() != 0)
        return 0;
    int rewritten = rewrite_mailbox();
    if (locking)
        unlock_mailbox();
    if (rewritten != 0)
        return 1;
    if (!mailbox_chosen())
        return 0;
    return open_and_list(0);
}

int switch_mailbox(const std::string& text)
{
    MailboxState& mb = mailbox_state;
    const bool plain_file = text.find_first_of("/\\") != std::string::npos;
    if (!plain_file && !valid_mailbox_name(text.substr(0, 8))) {
        show_message(STR_NOT_A_MAILBOX_NAME, MB_OK | MB_ERROR, printable_text(text).c_str());
        return 1;
    }
    const bool locking = rewrite_needs_lock();
    if (locking && lock_for_rewrite() != 0)
        return -1;
    int rewritten = rewrite_mailbox();
    if (locking)
        unlock_mailbox();
    if (rewritten != 0)
        return 1;

    if (plain_file) {
        mb.is_plain_file = 1;
        mb.mailbox_path = text;
    } else {
        mb.is_plain_file = 0;
        mb.mailbox_name = text.substr(0, 8);
        mb.mailbox_path = spool_directory() + "/" + mb.mailbox_name + ".txt";
    }
    return open_and_list(1);
}

int close_mailbox()
{
    if (!mailbox_open())
        return 0;  // nothing to write back, nothing to lock
    if (!mailbox_state.is_plain_file && lock_for_rewrite() != 0)
        return 1;
    // The caller ends the program only on a written mailbox: after a failed
    // rewrite its messages may live only in the working copy.
    int rewritten = rewrite_mailbox();
    unlock_mailbox();
    return rewritten == 0 ? 0 : -1;
}
