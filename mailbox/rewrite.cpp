#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "mailbox/pieces.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"

using namespace mailbox_detail;

namespace {

constexpr std::string_view read_status = "Status: R\n";
// The bytes of read_status in the mailbox file, its line end a CR LF.
constexpr int64_t read_status_in_file = static_cast<int64_t>(read_status.size()) + 1;

RewriteSeam seam;

// Writes the messages that are kept from message first on, each with a
// "Status: R" line before its empty line when it was read. 0, or -1 when
// the output failed or the working copy could not give back a message whole.
// (Before first, each message ends with its line end: no column is carried.)
int write_kept_messages(FileStream& out, bool& wrote_any, int first = 1)
{
    MailboxState& mb = mailbox_state;
    // Characters written since the last line end: a "From " line that would
    // not begin a line or a 255-character piece would not begin a message.
    size_t column = 0;
    wrote_any = false;
    for (int i = first; i <= mb.message_count; ++i) {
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
    failed,   // told; the mailbox file is whole, or a copy of what it lacks was named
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
    MailboxRefusal refusal;
    UniqueDescriptor emptied(open_mailbox_file(target.path, O_WRONLY | O_TRUNC, mailbox_links(), refusal));
    if (!emptied)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    return Written::done;
}

// Reserves the blocks of the file from start on for length bytes without
// changing its size, so that a kill right after leaves the file as it was,
// and finds a text that would pass the file-size limit (ulimit -f), whose
// writes would fail part-way. Where the file system cannot reserve, the C
// library's reservation may write zeros past the end. 0, or -1 with errno.
int reserve(int fd, off_t start, off_t length)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(start + length) > limit.rlim_cur) {
        errno = EFBIG;
        return -1;
    }
    if (length == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, start, length) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    int error = ::posix_fallocate(fd, start, length);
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

// The kept messages from message first on (at from in the file) in a
// private file, complete and synced under its saved name (that of a
// complete copy when first is 1, else that of the mailbox's end): in the
// first place of saved_copy_places that takes the file and has room for
// it. nullptr when none did or the working copy failed.
std::unique_ptr<PendingFile> save_copy(const Target& target, int first, off_t from, bool& wrote_any)
{
    for (const SavedCopyPlace& place : saved_copy_places(target.path)) {
        auto saved = PendingFile::in_directory(place.directory, place.writing);
        if (!saved)
            continue;
        FileStream& out = saved->stream();
        out.set_buffer_size(stream_buffer_size());
        if (target.exists && target.status.st_size > from)
            out.reserve(target.status.st_size - from);
        if (write_kept_messages(out, wrote_any, first) != 0 && !out.error())
            return nullptr;  // the working copy failed: no place helps
        if (out.error() || probe(RewriteStep::copied) != 0 || saved->finish() != 0) {
            if (out_of_room(errno))
                continue;
            return nullptr;
        }
        const std::string& path = saved->path();
        const std::string unique = path.substr(path.size() - 6);
        const std::string& name = first == 1 ? place.saved : place.saved_end;
        if (saved->publish(place.directory + "/" + name + unique) == 0)
            return saved;
    }
    return nullptr;
}

// open_target without a word: refusal says when what stands there is no
// mailbox file.
int open_target_file(const Target& target, bool whole, MailboxRefusal& refusal)
{
    // Looked at again: what stands there now may have been put there since.
    if (whole)
        return open_mailbox_file(target.path, O_WRONLY | O_CREAT, mailbox_links(), refusal);
    UniqueDescriptor file(open_mailbox_file(target.path, O_WRONLY, mailbox_links(), refusal));
    struct stat now {};
    if (!file || ::fstat(file.get(), &now) != 0 || now.st_dev != target.status.st_dev ||
        now.st_ino != target.status.st_ino)
        return -1;
    return file.release();
}

// The mailbox file opened for writing over its text. Where text of it is to
// stay (whole is false), only the file that was looked at will do: one that
// went meanwhile is not made anew, nor another written over. -1 otherwise,
// after telling why.
int open_target(const Target& target, bool whole)
{
    MailboxRefusal refusal = MailboxRefusal::none;
    int fd = open_target_file(target, whole, refusal);
    if (fd >= 0)
        return fd;
    if (refusal != MailboxRefusal::none)
        tell_refusal(refusal, MB_OK | MB_ERROR);
    else
        report_failure(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, mailbox_state.mailbox_path.c_str());
    return -1;
}

// Writes the text of saved (complete and synced) over the mailbox file from
// start on, and cuts the file where that text ends; the text is that of the
// kept messages from message first on. The room is reserved before any
// byte changes, so that a full disk fails first; a text no longer than the
// old needs no new room. From the first byte written until the file is
// whole, saved is the copy of what the file lacks: it stays, and the user
// is told where it is now, or after a kill at the next open.
Written write_over(const Target& target, std::unique_ptr<PendingFile> saved, off_t start, int first)
{
    auto in = FileStream::open(saved->path(), "rb");
    if (!in)
        return reported(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, mailbox_state.mailbox_path.c_str());
    UniqueDescriptor file(open_target(target, start == 0));
    if (!file)
        return Written::failed;
    struct stat before {}, copy {};
    if (::fstat(file.get(), &before) != 0 || ::fstat(in->descriptor(), &copy) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    SizeRestorer restorer(file.get(), before.st_size);
    if (reserve(file.get(), start, copy.st_size) != 0 || probe(RewriteStep::reserved) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    restorer.disarm();

    in->set_buffer_size(stream_buffer_size());
    std::string chunk(stream_buffer_size(), '\0');
    off_t at = start;
    bool ok = true;
    while (ok) {
        const size_t got = in->read(chunk.data(), chunk.size());
        if (got == 0) {
            ok = !in->error() && at == start + copy.st_size;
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
    if (first == 1)
        return reported(STR_MAILBOX_INCOMPLETE, MB_OK | MB_ERROR, saved->path().c_str());
    show_text(STR_MAILBOX_END_INCOMPLETE, MB_OK | MB_ERROR,
              format_text(load_string(STR_MAILBOX_END_INCOMPLETE).c_str(), std::to_string(first).c_str(),
                          saved->path().c_str()));
    return Written::failed;
}

// Where no new file can take the mailbox file's place: the whole new text
// goes to a private file first, then over the mailbox file from its start.
Written rewrite_in_place(const Target& target)
{
    bool wrote_any = false;
    auto saved = save_copy(target, 1, 0, wrote_any);
    if (!saved || probe(RewriteStep::saved) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    if (!wrote_any)
        return remove_mailbox_file(target);
    return write_over(target, std::move(saved), 0, 1);
}

// Where the rewrite from the first change on begins.
struct FirstChange {
    int number = 0;      // of the first message whose marks are not the file's; count + 1 when none
    int64_t offset = 0;  // where its text begins in the mailbox file; the file's end when none
};

// Line ends in size bytes from text: byte counters that a compiler can keep
// in vector registers, emptied before they overflow.
int64_t line_ends_in(const char* text, size_t size)
{
    constexpr size_t lanes = 32;
    int64_t total = 0;
    while (size >= lanes) {
        const size_t run = std::min(size - size % lanes, lanes * 255);
        unsigned char counters[lanes] = {};
        for (size_t i = 0; i < run; i += lanes)
            for (size_t lane = 0; lane < lanes; ++lane)
                counters[lane] += text[i + lane] == '\n';
        for (unsigned char counter : counters)
            total += counter;
        text += run;
        size -= run;
    }
    for (size_t i = 0; i < size; ++i)
        total += text[i] == '\n';
    return total;
}

// The line ends of the working copy before end, where messages 1 to last
// end, each of which must end with one (the rewrite would put a line end of
// its own after one that does not). false when one does not, or the working
// copy cannot be read.
bool count_line_ends(int64_t end, int last, int64_t& count)
{
    MailboxState& mb = mailbox_state;
    FileStream* copy = mb.working_copy.stream();
    if (!copy)
        return false;
    const int fd = copy->descriptor();
    std::vector<char> block(std::min<int64_t>(end, 1 << 20));
    int next = 1;
    count = 0;
    for (int64_t at = 0; at < end;) {
        const ssize_t got = ::pread(fd, block.data(), static_cast<size_t>(std::min<int64_t>(block.size(), end - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        count += line_ends_in(block.data(), static_cast<size_t>(got));
        for (; next <= last; ++next) {
            const int64_t last_byte = static_cast<int64_t>(mb.index[next].offset) + mb.index[next].size - 1;
            if (last_byte >= at + got)
                break;
            if (block[static_cast<size_t>(last_byte - at)] != '\n')
                return false;
        }
        at += got;
    }
    return next > last;
}

// The first message whose marks are not those the file gave it, and where
// it begins in the mailbox file, when the text before it is the file's
// later part and stands there exactly as the rewrite would write it; false
// where the rewrite must start from the beginning.
//
// The load noted where each "From " line began, taking its line end for a
// CR LF, and which messages had no text dropped before them and no Status
// line but a "Status: R" right before their empty line. Such a message is
// written back as its bytes in the working copy, a CR before each line end
// and its Status line. Its text in the file cannot be longer than that, and
// is shorter by one for each line end without its CR. So where the lengths
// of those before the first change add up to where the load put it, each of
// their line ends is a CR LF, and so is that of the first change's own
// "From " line, whose place is then known to the byte.
bool find_first_change(FirstChange& change)
{
    const MailboxState& mb = mailbox_state;
    const int count = mb.message_count;
    if (count == 0 || mb.in_file.size() <= static_cast<size_t>(count))
        return false;
    int first = 1;
    while (first <= count && (mb.index[first].flags & (MSG_DELETED | MSG_READ)) == mb.in_file[first].flags)
        ++first;
    const int64_t file_size = mb.read_stamp.size;
    const int64_t start = first <= count ? mb.in_file[first].offset : file_size;
    // Before the middle, writing from there costs about what a new file
    // does (the rest is written twice: the copy and the file), and a new
    // file leaves the old one as it was until it is complete.
    if (first == 1 || start < file_size - start)
        return false;
    int64_t reads = 0;
    for (int i = 1; i < first; ++i) {
        if (!mb.in_file[i].as_written)
            return false;
        if (mb.in_file[i].flags & MSG_READ)
            ++reads;
    }
    const MessageEntry& last = mb.index[first - 1];
    const int64_t copy_end = static_cast<int64_t>(last.offset) + last.size;
    int64_t line_ends = 0;
    if (!count_line_ends(copy_end, first - 1, line_ends) ||
        copy_end + line_ends + read_status_in_file * reads != start)
        return false;
    change = {first, start};
    return true;
}

// From the first change on: the messages before it stay in the mailbox file
// as they are, which is byte for byte how the rewrite would write them, and
// the kept ones from there on go over the file's text from where the first
// change begins, after a copy of them was saved. When none is kept from
// there on, the file is only cut.
Written rewrite_from_first_change(const Target& target, const FirstChange& change)
{
    const MailboxState& mb = mailbox_state;
    int kept = change.number;
    while (kept <= mb.message_count && (mb.index[kept].flags & MSG_DELETED))
        ++kept;
    if (kept > mb.message_count) {
        if (target.status.st_size == change.offset)
            return Written::done;  // nothing changed after all
        UniqueDescriptor file(open_target(target, false));
        if (!file)
            return Written::failed;
        bool ok = ::ftruncate(file.get(), change.offset) == 0 && ::fsync(file.get()) == 0 && probe(RewriteStep::cut) == 0;
        struct stat now {};
        const bool sized = ::fstat(file.get(), &now) == 0;
        if (file.close() != 0)
            ok = false;
        if (ok)
            return Written::done;
        // Cut or not, every kept message stands whole before the cut; a
        // retry takes in only mail that arrives from now on.
        if (sized)
            mailbox_state.recorded_size = static_cast<uint32_t>(now.st_size);
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    }
    bool wrote_any = false;
    auto saved = save_copy(target, change.number, change.offset, wrote_any);
    if (!saved || probe(RewriteStep::saved) != 0)
        return reported(STR_UNABLE_TO_ALLOCATE_FILE, MB_OK | MB_ERROR);
    return write_over(target, std::move(saved), change.offset, change.number);
}

// Replaces the mailbox file by the kept messages, written to replacement (a
// new file beside it), complete and synced before it takes the old one's
// name, so that a failure at any point leaves the old file as it was.
Written replace_mailbox_file(const Target& target, std::unique_ptr<PendingFile> replacement)
{
    FileStream& out = replacement->stream();
    out.set_buffer_size(stream_buffer_size());
    if (target.exists)
        out.reserve(target.status.st_size);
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

// Whether text of the mailbox file may stay as it is: the file is the one
// that was read, nothing has written it since but new mail that was taken
// in (its size too: a change time can be coarse), and no other copy of the
// program has it open. That one could not tell a rewrite over the text it
// read from new mail; a new file in its place it finds.
bool file_text_stands(const Target& target)
{
    const MailboxState& mb = mailbox_state;
    const FileStamp& stamp = mb.read_stamp;
    const struct stat& now = target.status;
    return !seam.in_place && !seam.whole && target.exists && stamp.known &&
           static_cast<uint64_t>(now.st_dev) == mb.read_device && static_cast<uint64_t>(now.st_ino) == mb.read_inode &&
           now.st_size == stamp.size && now.st_ctim.tv_sec == stamp.changed_seconds &&
           now.st_ctim.tv_nsec == stamp.changed_nanoseconds && mb.open_mark.alone();
}

enum class Strategy { from_first_change, replace, in_place };

// The one choice of how the new text reaches the mailbox file, given what
// the way tried before came to (not_yet at first). From the first change
// on, over the file's own text, where that change lies in the file's later
// part and the text before it may stay (file_text_stands, find_first_change
// fill change). Else a new file beside it that replaces it whole, where one
// can be made there and given the old one's owners; else in place, after a
// complete copy was saved in the first of several places that takes it.
// After a new file that found the disk full, in place too: beside a file
// bigger than the free space a new one may not fit, where writing over the
// old text needs no more room than the text grows by.
Strategy choose_strategy(const Target& target, Written before, FirstChange& change,
                         std::unique_ptr<PendingFile>& replacement)
{
    if (before == Written::no_room)
        return Strategy::in_place;
    if (file_text_stands(target) && find_first_change(change))
        return Strategy::from_first_change;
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
    MailboxRefusal refusal;
    std::string file;
    UniqueDescriptor opened(open_mailbox_file(path, O_WRONLY, mailbox_links(), refusal, &file));
    if (!opened && refusal != MailboxRefusal::none) {
        tell_refusal(refusal, MB_OK | MB_ERROR);
        return -1;
    }
    if (!opened)
        return report_failure(STR_UNABLE_TO_ACCESS, MB_OK | MB_ERROR, path.c_str());
    ::fstat(opened.get(), &old_status);  // the file that is replaced, whatever the path leads to now
    // Through a symbolic link the file itself is replaced, not the link: for
    // a spool mailbox the one the checked links lead to.
    target = mailbox_links() == MailboxLinks::follow ? mailbox_file_of(path) : file;
    return 0;
}

int write_mailbox_file()
{
    Target target;
    if (find_target(target.path, target.exists, target.status) != 0)
        return -1;
    Written written = Written::not_yet;
    do {
        FirstChange change;
        std::unique_ptr<PendingFile> replacement;
        switch (choose_strategy(target, written, change, replacement)) {
        case Strategy::from_first_change:
            written = rewrite_from_first_change(target, change);
            break;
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

void mailbox_detail::note_file_read(int fd, long start, long end)
{
    FileStamp& stamp = mailbox_state.read_stamp;
    // New mail that does not begin with a message is no append: the file
    // was written over since (another copy of the program rewrote it in
    // place, say), and what was read before may stand in it no more.
    char first[message_start.size()];
    const bool begins_message = start == end || (::pread(fd, first, sizeof first, start) == static_cast<ssize_t>(sizeof first) &&
                                                 std::memcmp(first, message_start.data(), sizeof first) == 0);
    struct stat now {};
    if ((start > 0 && (!stamp.known || !begins_message)) || ::fstat(fd, &now) != 0 || now.st_size != end) {
        stamp = {};
        return;
    }
    stamp = {true, static_cast<int64_t>(now.st_size), static_cast<int64_t>(now.st_ctim.tv_sec),
             static_cast<int64_t>(now.st_ctim.tv_nsec)};
}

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
    FileStream* copy = mb.working_copy.stream();
    if (!copy)
        return -1;
    struct stat now {};
    if (::stat(mb.mailbox_path.c_str(), &now) == 0 ? !is_file_read(now) : errno == ENOENT)
        return read_again();
    copy->seek(0, SEEK_END);
    if (mailbox_changed() == 1) {
        auto source = open_mailbox_stream(refusal);
        if (!source) {
            show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ERROR, mb.mailbox_path.c_str());
            announce_again();
            return -1;
        }
        source->seek(static_cast<long>(mb.recorded_size), SEEK_SET);
        copy->seek(0, SEEK_END);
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


// The spool lock for writing the open mailbox back, taken into lock (with no
// mailbox open there is nothing to write, and nothing is locked for it):
// SpoolLock::take's result. A mailbox the user gave up (Abort on "Mail
// file is busy") is closed without its marks: its lines leave the list, and
// the user is told.
int lock_for_rewrite(SpoolLock& lock)
{
    if (!mailbox_open())
        return 0;
    const int locked = lock.take();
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
    SpoolLock lock;
    if (lock_for_rewrite(lock) != 0)
        return 0;
    int rewritten = rewrite_mailbox();
    lock.release();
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
    SpoolLock lock;
    if (lock_for_rewrite(lock) != 0)
        return -1;
    int rewritten = rewrite_mailbox();
    lock.release();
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
    SpoolLock lock;
    if (lock_for_rewrite(lock) != 0)
        return 1;
    // The caller ends the program only on a written mailbox: after a failed
    // rewrite its messages may live only in the working copy.
    return rewrite_mailbox() == 0 ? 0 : -1;
}
