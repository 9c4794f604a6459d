#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"

using namespace mailbox_detail;

namespace {

constexpr std::string_view read_status = "Status: R\n";

RewriteSeam seam;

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

int probe(RewriteStep step)
{
    if (seam.probe && seam.probe(step) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

bool out_of_room(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// The mailbox file the rewrite writes to, as it stood before.
struct Target {
    std::string path;  // the file itself, through a symbolic link
    bool exists = false;
    struct stat status {};
};

// What one way of writing the mailbox file came to.
enum class Written {
    not_yet,
    done,
    failed,   // told; the mailbox file is whole, or a complete copy was named
    no_room,  // the new file found the disk full; nothing told, nothing changed
};

Written reported(StringId id, int style, const char* argument = nullptr)
{
    report_failure(id, style, argument);
    return Written::failed;
}

// All messages gone: the file goes too. Emptying it is the next best thing.
Written remove_mailbox_file(const Target& target)
{
    if (!target.exists || ::unlink(target.path.c_str()) == 0 || errno == ENOENT)
        return Written::done;
    UniqueDescriptor emptied(::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!emptied)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    return Written::done;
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

// Gives a file its old size back on the way out unless disarmed: what a
// reservation that wrote zeros past the end must not leave behind when the
// rewrite stops before its first byte.
class SizeRestorer {
public:
    SizeRestorer(int fd, off_t size) : fd_(fd), size_(size) {}
    ~SizeRestorer()
    {
        struct stat now {};
        if (armed_ && ::fstat(fd_, &now) == 0 && now.st_size > size_)
            ::ftruncate(fd_, size_);
    }
    SizeRestorer(const SizeRestorer&) = delete;
    SizeRestorer& operator=(const SizeRestorer&) = delete;
    void disarm() { armed_ = false; }

private:
    int fd_;
    off_t size_;
    bool armed_ = true;
};

// The kept messages in a private file, complete and synced under its saved
// name: in the first place of saved_copy_places that takes the file and has
// room for it. nullptr when none did or the working copy failed.
std::unique_ptr<PendingFile> save_copy(const Target& target, bool& wrote_any)
{
    for (const SavedCopyPlace& place : saved_copy_places(target.path)) {
        auto saved = PendingFile::in_directory(place.directory, place.writing);
        if (!saved)
            continue;
        FileStream& out = saved->stream();
        out.set_buffer_size(stream_buffer_size());
        if (write_kept_messages(out, wrote_any) != 0 && !out.error())
            return nullptr;  // the working copy failed: no place helps
        if (out.error() || probe(RewriteStep::copied) != 0 || saved->finish() != 0) {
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
Written rewrite_in_place(const Target& target)
{
    bool wrote_any = false;
    auto saved = save_copy(target, wrote_any);
    if (!saved || probe(RewriteStep::saved) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    if (!wrote_any)
        return remove_mailbox_file(target);

    auto in = FileStream::open(saved->path(), "rb");
    UniqueDescriptor file(in ? ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666) : -1);
    if (!file)
        return reported(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, mailbox_state.mailbox_path.c_str());
    struct stat before {}, copy {};
    if (::fstat(file.get(), &before) != 0 || ::fstat(in->descriptor(), &copy) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    SizeRestorer restorer(file.get(), before.st_size);
    if (reserve(file.get(), copy.st_size) != 0 || probe(RewriteStep::reserved) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    restorer.disarm();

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
        ok = write_all_at(file.get(), std::string_view(chunk.data(), got), at) && probe(RewriteStep::written) == 0;
        at += static_cast<off_t>(got);
    }
    ok = ok && ::fsync(file.get()) == 0 && probe(RewriteStep::synced) == 0;
    struct stat now {};
    if (ok && ::fstat(file.get(), &now) == 0 && now.st_size > at)
        ok = ::ftruncate(file.get(), at) == 0 && ::fsync(file.get()) == 0 && probe(RewriteStep::cut) == 0;
    const bool sized = ::fstat(file.get(), &now) == 0;
    if (file.close() != 0)
        ok = false;
    if (ok) {
        // Gone for good, or a power loss could bring it back to be named.
        const std::string directory = directory_of(saved->path());
        saved.reset();
        sync_directory(directory);
        return Written::done;
    }
    // Part new text, part old: the working copy still holds every message,
    // so a retry only has to take in mail that arrives from now on.
    if (sized)
        mailbox_state.recorded_size = static_cast<uint32_t>(now.st_size);
    saved->keep();
    keep_saved_copy(target.path, saved->path());
    return reported(STR_MAILBOX_INCOMPLETE, MB_OK | MB_ERROR, saved->path().c_str());
}

// Replaces the mailbox file by the kept messages, written to replacement (a
// new file beside it), complete and synced before it takes the old one's
// name, so that a failure at any point leaves the old file as it was.
Written replace_mailbox_file(const Target& target, std::unique_ptr<PendingFile> replacement)
{
    FileStream& out = replacement->stream();
    out.set_buffer_size(stream_buffer_size());
    bool wrote_any = false;
    int result = write_kept_messages(out, wrote_any);
    if (result == 0 && wrote_any)
        result = replacement->commit(target.path,
                                     target.exists ? target.status.st_mode & 07777 : PendingFile::default_mode());
    const int error = errno;
    replacement.reset();
    if (result == 0)
        return wrote_any ? Written::done : remove_mailbox_file(target);
    if (out_of_room(error))
        return Written::no_room;
    return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
}

// A new file beside the mailbox file that can take its place: in the same
// directory, and owned as the old one is. nullptr where none can be had.
std::unique_ptr<PendingFile> replacement_for(const Target& target)
{
    if (seam.in_place)
        return nullptr;
    auto replacement = PendingFile::beside(target.path);
    // A file owned by another user or group (a spool shared with the network
    // program through a group, say) keeps its owners only when rewritten in
    // place: a new file would be ours alone.
    const struct stat& old = target.status;
    if (replacement && target.exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(replacement->stream().descriptor(), old.st_uid, old.st_gid) != 0)
        return nullptr;
    return replacement;
}

enum class Strategy { replace, in_place };

// The one choice of how the new text reaches the mailbox file, given what
// the way tried before came to (not_yet at first). A new file beside it
// that replaces it whole, where one can be made there and given the old
// one's owners; else in place, after a complete copy was saved in the first
// of several places that takes it. After a new file that found the disk
// full, in place too: beside a file bigger than the free space a new one may
// not fit, where writing over the old text needs no more room than the text
// grows by.
Strategy choose_strategy(const Target& target, Written before, std::unique_ptr<PendingFile>& replacement)
{
    if (before == Written::no_room)
        return Strategy::in_place;
    replacement = replacement_for(target);
    return replacement ? Strategy::replace : Strategy::in_place;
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
    if (!UniqueDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC)))
        return report_failure(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, path.c_str());
    // Through a symbolic link the file itself is replaced, not the link.
    target = mailbox_file_of(path);
    return 0;
}

int write_mailbox_file()
{
    Target target;
    if (find_target(target.path, target.exists, target.status) != 0)
        return -1;
    Written written = Written::not_yet;
    do {
        std::unique_ptr<PendingFile> replacement;
        switch (choose_strategy(target, written, replacement)) {
        case Strategy::replace:
            written = replace_mailbox_file(target, std::move(replacement));
            break;
        case Strategy::in_place:
            written = rewrite_in_place(target);
            break;
        }
    } while (written == Written::no_room);
    if (written != Written::done)
        return -1;
    drop_kept_copies(target.path);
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

    struct stat now {};
    if (::stat(mb.mailbox_path.c_str(), &now) == 0 ? !is_file_read(now) : errno == ENOENT)
        return read_again();
    mb.working_copy->seek(0, SEEK_END);
    if (mailbox_changed() == 1) {
        auto source = FileStream::open(mb.mailbox_path, "r");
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
            show_message(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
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
    SpoolLock lock;
    if (int locked = lock.take(); locked != 0) {
        if (locked == 1)
            show_message(STR_MAIL_FILE_BUSY, MB_OK | MB_ERROR);
        return given_up;
    }
    int opened = open_mailbox();
    lock.release();
    if (opened != 0)
        return 1;
    build_summary_list();
    tell_saved_copies();
    return 0;
}

}  // namespace

int reload_mailbox()
{
    SpoolLock lock;
    if (lock.take() != 0)
        return 0;
    int rewritten = rewrite_mailbox();
    lock.release();
    if (rewritten != 0)
        return 1;
    return open_and_list(0);
}

int switch_mailbox(const std::string& text)
{
    MailboxState& mb = mailbox_state;
    SpoolLock lock;
    if (lock.take() != 0)
        return -1;
    int rewritten = rewrite_mailbox();
    lock.release();
    if (rewritten != 0)
        return 1;

    if (text.find_first_of("/\\") != std::string::npos) {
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
    SpoolLock lock;
    if (lock.take() != 0)
        return 1;
    // The caller ends the program only on a written mailbox: after a failed
    // rewrite its messages may live only in the working copy.
    return rewrite_mailbox() == 0 ? 0 : -1;
}
