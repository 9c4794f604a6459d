#pragma once
// Helpers shared by the mailbox sources; not part of the area's interface.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "mailbox/mailbox.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace mailbox_detail {

// Every line reader of the mailbox works with this buffer, so a long line
// arrives as pieces of at most 255 characters.
constexpr int piece_buffer = 256;

// Stream buffer of the mailbox file and the working copy. The files are read
// once front to back when a mailbox opens, where a larger buffer saves system
// calls; line pieces do not depend on it (the fuzz target checks that with
// small buffers, set_stream_buffer_for_tests).
size_t stream_buffer_size();

// Reads one piece into buffer (of size bytes, at most piece_buffer) and
// returns its length, 0 at the end of the input.
// A NUL byte inside a line is kept and counted like any other.
inline size_t read_piece(FileStream& in, char* buffer, int size)
{
    return in.get_piece(buffer, size);
}

// The same, never reading past the remaining bytes of a message, so that a
// message whose last line lacks its line end cannot run into the next one.
inline size_t read_piece_within(FileStream& in, char* buffer, long remaining)
{
    int size = remaining < piece_buffer - 1 ? static_cast<int>(remaining) + 1 : piece_buffer;
    return read_piece(in, buffer, size);
}

// A piece that begins with this begins a message.
constexpr std::string_view message_start = "From ";

// When a summary's sender and subject outside plain ASCII are decoded: at
// once, or later, on the main thread (decode_summary_texts): the MIME layer
// is then first set up where the program has its locale.
enum class SummaryDecoding { now, later };

// Gathers the summary texts of one message from its header pieces as read
// (line ends still on), in order: From and Subject unfolded.
class SummaryGatherer {
public:
    explicit SummaryGatherer(SummaryTexts& texts, SummaryDecoding decoding = SummaryDecoding::now);
    void take(const char* piece, size_t length, int kind) { fields_.take(piece, length, kind); }
    void finish() { fields_.finish(); }

private:
    SummaryTexts& texts_;
    HeaderFields fields_;
};

// The texts a load with SummaryDecoding::later kept as they stand, decoded.
void decode_summary_texts(std::vector<SummaryTexts>& summaries);

// An operation's failure: its box shown, then -1 to return.
inline int report_failure(StringId id, int style, const char* argument = nullptr)
{
    show_message(id, style, argument);
    return -1;
}

// The spool directory of the settings (its default when unset).
std::string spool_directory();

// How the open mailbox's path is taken when it is a link: a spool
// mailbox's only when the link is the user's (or root's); a file named by
// a path as it stands.
MailboxLinks mailbox_links();
// The mailbox file opened for reading as text (open_mailbox_file), nullptr
// with errno and refusal when it is not.
std::unique_ptr<FileStream> open_mailbox_stream(MailboxRefusal& refusal);
// Tells the user that the mailbox file was refused: STR_NOT_A_MAILBOX_FILE,
// or for another's link STR_UNABLE_TO_ACCESS, with the mailbox path.
void tell_refusal(MailboxRefusal refusal, int style);

// The spool lock of the mailbox named now, held from a take until this goes
// or is released. A plain-file mailbox is never locked: a take then holds
// nothing and gives 0.
class SpoolLock {
public:
    SpoolLock() = default;
    ~SpoolLock() { release(); }
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;
    // The lock held passes on; the one it was taken from holds none.
    SpoolLock& operator=(SpoolLock&& other) noexcept
    {
        if (this != &other) {
            release();
            directory_ = std::move(other.directory_);
            name_ = std::move(other.name_);
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }

    // As lock_mailbox, asking the user while it is busy: 0 held, 1 the user
    // gave up (the working copy is closed), -1 no lock can be made (told).
    int take();
    // One attempt that asks nobody: 0 held, -1 busy or impossible.
    int try_take();
    // One attempt at the lock of name in directory that tells nothing, on
    // any thread: a stale lock is left for take to take over, and told.
    int try_take_quietly(const std::string& directory, const std::string& name);
    // Gives the lock back now, the moment the network program may deliver.
    void release();

private:
    std::string directory_;
    std::string name_;
    bool held_ = false;
};

// load_messages without closing the working copy on a failure (reported):
// the index and the working copy may then hold part of a message.
int append_messages(FileStream& source);

// Where a load puts what it reads: the index and the records beside it, and
// the working copy. Without a copy the mailbox file is only scanned, each
// position counted as the copy would have it.
struct LoadTarget {
    MessageEntry* index = nullptr;  // room for entries 1 to limit
    int limit = 0;
    int count = 0;         // messages in the index, before and after
    int32_t capacity = 0;  // the room the records beside the index get at once
    std::vector<SummaryTexts>* summaries = nullptr;  // nullptr: none gathered
    std::vector<MessageInFile>* in_file = nullptr;   // nullptr: none kept
    FileStream* copy = nullptr;
    long end = 0;  // where the copy ends: in, when there is none; out, always
    SummaryDecoding decoding = SummaryDecoding::now;
    bool quiet = false;  // a failure is not told, only returned
};
// What append_messages does, into target: 0, or -1 after a failure (told
// unless quiet), the index and the copy then holding part of a message.
int load_into(FileStream& source, LoadTarget& target);

// Whether st (of the mailbox path, or of a stream opened on it) is the file
// that was read and is not shorter than recorded_size: another program may
// have replaced or rewritten it since.
bool is_file_read(const struct stat& st);

// The mailbox file that read_mailbox_text reads from recorded_size on: load
// it into the working copy, with a read error of the file counted as a
// failure (reported) so that no message is half taken. On a failure the
// working copy is closed, or with keep_open cut back to what it held, the
// index with it.
enum class OnFailure { close, keep_open };
int read_mailbox_text(FileStream& source, OnFailure on_failure = OnFailure::close);

// The mailbox file (on fd) has been read from start to end: its stamp as
// it now stands, kept while new text began with a message.
void note_file_read(int fd, long start, long end);

// The file a mailbox path names: the file itself through a symbolic link,
// else the path as it stands.
std::string mailbox_file_of(const std::string& path);

// Where a rewrite over the file's own text keeps its copy of the new text
// of target, in the order tried: beside it (hidden, on its file system, so
// it outlives a reboot), then the temporary directory. The copy is written
// under the prefix writing and takes the prefix saved or saved_end, keeping
// its unique part, only once complete and synced.
struct SavedCopyPlace {
    std::string directory;
    std::string writing;
    std::string saved;      // a complete copy of the new text
    std::string saved_end;  // the new text from the first change on
};
std::vector<SavedCopyPlace> saved_copy_places(const std::string& target);
// Names to the user each copy of the open mailbox's file (complete, or of
// its end) that an interrupted rewrite left, once a copy while the program
// runs; the copies stay where they are (the user compares and decides).
void tell_saved_copies();
// The copy a failed rewrite of mailbox_file kept and told the user of: it
// goes once that file is whole again, and an older one kept for the same
// file goes now. Never named again at an open.
void keep_saved_copy(const std::string& mailbox_file, const std::string& copy);
// The mailbox file is whole: the copies kept for it go (never one found).
void drop_kept_copies(const std::string& mailbox_file);
void forget_saved_copies();  // back to program start; the files stay

}  // namespace mailbox_detail
