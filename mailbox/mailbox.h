#pragma once
// The open mailbox: its file, the private working copy, the message index,
// summary lines, locking, new mail, the rewrite and per-message operations.
//
//   mailbox_state.cpp  the MailboxState record, index allocation
//   headers.cpp        header_has_prefix, classify_header
//   load.cpp           load_messages
//   summary.cpp        angle_address, summary lines, build_summary_list
//   open.cpp           lock_mailbox, open_mailbox, mailbox_changed, absorb_new_mail
//   scan.cpp           start-up's open in two: the mailbox file scanned ahead,
//                      the working copy written once the list is drawn
//   rewrite.cpp        rewrite_mailbox (a new file, the whole text in place,
//                      or from the first change on), reload_mailbox,
//                      switch_mailbox, close_mailbox
//   saved_copies.cpp   where a rewrite over the file keeps its copy of the
//                      new text; leftover copies named at open; the copies
//                      this run knows of
//   messages.cpp       MessageReader, display, next/previous, marks, copy,
//                      write, save
//   pieces.h           line pieces and paths shared by these files (internal)
//
// Message numbers are 1-based; list positions 0-based. When no working copy
// exists no mailbox is open and every operation here does nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stream.h"
#include "platform/pending_file.h"

enum : uint32_t {
    MSG_DELETED = 1,
    MSG_READ = 2,
};

struct MessageEntry {
    int32_t offset = 0;  // of the "From " line in the working copy
    int32_t size = 0;    // bytes in the working copy
    uint32_t flags = 0;
};

enum HeaderKind : int {
    HK_NONE = 0,
    HK_FROM = 1,
    HK_TO = 2,
    HK_DATE = 3,
    HK_MESSAGE_ID = 4,
    HK_SUBJECT = 5,
    HK_RECEIVED = 6,
    HK_SENDER = 8,
    HK_REPLY_TO = 9,
    HK_OTHER = 10,
    HK_STATUS = 11,
};

// Keywords of the headers the program reads, each with its colon and one
// space: the header's text starts right after its keyword.
constexpr std::string_view status_keyword = "Status: ";
constexpr std::string_view from_keyword = "From: ";
constexpr std::string_view date_keyword = "Date: ";
constexpr std::string_view subject_keyword = "Subject: ";

// The three texts of a message's summary line, gathered as the message is
// read in, so that listing does not read the working copy again. Sender
// and subject are text (UTF-8, encoded words decoded) cut to the columns
// they are shown in; the date is its bytes.
struct SummaryTexts {
    bool known = false;  // else gathered from the working copy when needed
    // The header's text as it stands, still to be decoded and cut
    // (decode_summary_texts).
    bool raw_sender = false;
    bool raw_subject = false;
    std::string sender;
    char date[13] = {};
    std::string subject;
};

// Where a message stood in the mailbox file when it was read, beside its
// index entry: what lets a rewrite leave the messages before the first
// change as they are.
struct MessageInFile {
    int64_t offset = -1;      // of its "From " line, that line's end taken for CR LF
    uint32_t flags = 0;       // its marks as the file gave them: MSG_READ or none
    bool as_written = false;  // no text dropped before it, and no Status line
                              // but a "Status: R" right before its empty line
};

// The mailbox file as it stood right after it was last read, while what was
// read is taken to stand in it still: new mail that began with a message
// keeps it so, anything else ends it until the next open.
struct FileStamp {
    bool known = false;
    int64_t size = 0;
    int64_t changed_seconds = 0;  // the last change of the file (st_ctim)
    int64_t changed_nanoseconds = 0;
};

struct PendingCopy;

// The working copy: a private temporary file holding the open mailbox's
// messages in index order. When start-up lists the mailbox from a scan of
// its file (open_scanned_mailbox), the messages are written into it only
// after the list has been drawn, under the spool lock held since before the
// scan; until then the copy is pending. stream(), the only way to the file,
// writes a pending copy first, and so does taking the spool lock of the
// open mailbox: whatever reads or writes the copy, or the mailbox file,
// finds every message in it.
class WorkingCopy {
public:
    WorkingCopy();
    ~WorkingCopy();
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;

    explicit operator bool() const { return file_ != nullptr; }  // a mailbox is open
    bool pending() const { return pending_ != nullptr; }
    // The file, its messages written first while pending. nullptr when no
    // mailbox is open, and while pending on another thread than the one
    // that opened it or while it is being written.
    FileStream* stream();
    // Writes a pending copy now: 0 when the file holds every message (also
    // when nothing was pending), -1 when no mailbox is open or the copy is
    // not this thread's to write. A failure is told, the mailbox closed and
    // the process ended, as a failed open at start-up ends it.
    int finish();

    // file, empty, is the working copy of the mailbox now open.
    void open(std::unique_ptr<FileStream> file);
    // The same, its messages to be written as pending says.
    void open_pending(std::unique_ptr<FileStream> file, std::unique_ptr<PendingCopy> pending);
    // Closes the file (no mailbox is open); a pending copy is given up and
    // the lock it holds released.
    void close();

private:
    std::unique_ptr<FileStream> file_;
    std::unique_ptr<PendingCopy> pending_;
};

struct MailboxState {
    std::string mailbox_path;   // the mailbox file
    std::string mailbox_name;   // spool mailbox name, at most 8 characters
    int is_plain_file = 0;      // named by a path: never locked
    WorkingCopy working_copy;   // none: no mailbox open
    std::unique_ptr<MessageEntry[]> index;     // entries 0..capacity, 0 unused
    int32_t index_capacity = 0;                // the capacity the index was allocated for
    std::vector<SummaryTexts> summaries;       // by message number, beside the index
    std::vector<MessageInFile> in_file;        // by message number, beside the index
    int message_count = 0;
    int current_message = 1;
    bool marks_changed = false;
    bool message_shown = false;
    uint32_t recorded_size = 0;
    // The file that was read (device, inode): new mail is taken in, and the
    // rewrite writes, only while the mailbox path still names it.
    uint64_t read_device = 0;
    uint64_t read_inode = 0;
    // The size of the mailbox file when new mail in it did not fit the index
    // (told once; 0: none): while the file keeps it, that mail waits.
    uint32_t untaken_size = 0;
    FileStamp read_stamp;
    // The file that was read, marked as open here for another copy of the
    // program to see: none writes over a file that another has open.
    OpenFileMark open_mark;
    // The spool mailbox file that was not there when it was to be opened:
    // while it is still the mailbox path, its coming is watched for.
    std::string awaited_path;
    // Every positioned read or write sequence of the working copy holds this,
    // because the print thread reads the working copy beside the main thread.
    std::recursive_mutex working_copy_lock;
};

extern MailboxState mailbox_state;

// Reads a message of the working copy in line pieces of at most 255
// characters, never past the message's end, so that a last line without its
// line end does not run into the next message. Holds the working copy's
// lock while it lives. The number must be a message of the open mailbox.
class MessageReader {
public:
    // Where a piece lies: the header section (from the "From " line on),
    // the empty line that ends it, or the body.
    enum class Section { header, empty_line, body };
    static constexpr int buffer_size = 256;  // the line buffer of every mailbox reader

    explicit MessageReader(int number);
    // Reads the next piece, NUL-ended in piece(): its length, 0 after the last.
    size_t next();
    // Writes the rest of the message to out as it stands, in long runs
    // rather than piece by piece; the rest counts as body. Returns the
    // characters after the last line end written, or column plus all of
    // them when none was.
    size_t pass_rest(FileStream& out, size_t column);
    char* piece() { return piece_; }
    size_t length() const { return length_; }
    Section section() const { return section_; }
    bool failed() const;  // the working copy reported an error
    bool whole() const;   // every byte was read, without an error

private:
    std::unique_lock<std::recursive_mutex> lock_;
    FileStream* copy_;  // none: nothing to read (no mailbox open)
    long remaining_ = 0;
    size_t length_ = 0;
    Section section_ = Section::header;
    char piece_[buffer_size];
};

// Requests posted to the main window for the network link: announce new mail
// for a mailbox name, and stop announcing it.
enum : int {
    REQUEST_ADVISE = 10,
    REQUEST_UNADVISE = 11,
};

// A spool mailbox name (its first 8 characters, as used): not empty, no
// "/" or "\", no leading "." and no control character, so that its file
// is a visible file of the spool and its name safe to show.
bool valid_mailbox_name(std::string_view name);

bool mailbox_open();  // a working copy exists
void close_working_copy();
void reset_mailbox_state();  // back to program start (tests)
// Stream buffer of the mailbox files; 0 restores the usual size.
void set_stream_buffer_for_tests(size_t bytes);

// Start-up's index allocation: 0, or -1 after STR_UNABLE_TO_ALLOCATE_ROOM.
int allocate_index();

bool header_has_prefix(const char* keyword, const char* line);
int classify_header(const char* line);

// Reads source from its position into the working copy (at its end) and the
// index. 0, or -1 after reporting; the working copy is then closed.
int load_messages(FileStream& source);

// The lines of text without their ends (CR LF or LF); a last line end
// starts no further line.
std::vector<std::string> message_lines(std::string_view text);
// A message to be appended to a mailbox: lines[0] its "From " line, then
// its lines without their ends. Puts ">" before every "From " that the
// reader would take for the start of another message (a body line, or a
// piece of a long one). Returns true when the header section is still open
// after the last line, so that an empty line must follow before the next
// message.
bool quote_message_starts(std::vector<std::string>& lines);

// Joins the header pieces of a message, as read and in order (line ends
// still on), into fields: a line with its continuation lines and the
// further pieces of a line longer than one piece, unfolded (RFC 5322: the
// line ends go, the blanks that begin continuation lines stay). Only
// fields whose first piece is of a kind wanted are kept; each is handed to
// done once the next line begins or finish() is called. Nothing is kept
// of a field past limit bytes.
class HeaderFields {
public:
    using Done = std::function<void(int kind, std::string& field)>;
    HeaderFields(std::initializer_list<int> wanted, Done done, size_t limit = 4096)
        : done_(std::move(done)), limit_(limit)
    {
        for (int kind : wanted)
            if (wanted_count_ < wanted_.size())
                wanted_[wanted_count_++] = kind;
    }
    // A header piece of kind (classify_header of it).
    void take(const char* piece, size_t length, int kind);
    void finish();

private:
    std::array<int, 4> wanted_ {};  // read for every message: no allocation
    size_t wanted_count_ = 0;
    Done done_;
    size_t limit_;
    int kind_ = HK_NONE;  // of the field being joined, none when not wanted
    std::string field_;
    bool in_line_ = false;  // the last piece did not end its line
};

// Whether the last message of the mailbox file open on fd ends inside its
// header section, as the reader would take it once a line end is added
// to a file that ends inside a line: a message appended then must be
// preceded by an empty line, or its "From " line would be a header.
bool header_open_at_end(int fd);

char* angle_address(char* line);
std::string summary_line(int number);  // the list line of message number
int build_summary_list();  // with no mailbox open, an empty list

int lock_mailbox();       // 0 held, 1 user gave up, -1 no lock can be made (told)
// Test seam: runs each time this program has let go of the spool lock of
// the open mailbox, the moment the network program may deliver.
void set_unlock_hook_for_tests(std::function<void()> hook);
int open_mailbox();       // 0 opened or no file, -1 failure
// 1 when the file's size differs from recorded_size, or when an awaited
// spool mailbox file has come
int mailbox_changed();
// 1 when the file was opened and read; an awaited spool mailbox that has
// come is opened and listed
int absorb_new_mail();
// A spool mailbox read ahead of start-up (before the window exists, on a
// thread of its own): its lock taken and its file scanned into an index and
// summaries of its own, nothing written and nothing told. What is asked for
// is what start-up would open: the mailbox named from the settings, with no
// option given.
struct MailboxScanRequest {
    std::string spool_dir;
    std::string mailbox_name;
    std::string mailbox_path;
    int32_t capacity = 0;  // of the index to allocate
};
struct ScannedMailbox;
struct ScannedMailboxRelease {
    void operator()(ScannedMailbox* scan) const;  // the lock released
};
using ScannedMailboxPtr = std::unique_ptr<ScannedMailbox, ScannedMailboxRelease>;
// nullptr when the mailbox could not be read so (its lock busy, no file,
// not a plain file, a failure of the read): nothing is then held, and
// start-up's own open finds out why and tells it.
ScannedMailboxPtr scan_mailbox(const MailboxScanRequest& request);

// Step 10 of start-up: ends the process on failure. A scan is taken as
// the open when it is of the mailbox start-up names now, with the settings
// it was read with; the list is then shown from it and the working copy
// written once the list has been drawn. Otherwise it is let go and the
// mailbox locked and read as always.
int open_startup_mailbox(ScannedMailboxPtr scan = nullptr);

int rewrite_mailbox();
// The steps of a rewrite over the mailbox file's own text, in order: the
// private copy written (before it is synced), saved (synced, under its
// saved name), the room reserved, a block written over the mailbox file,
// the file synced, the file cut to its new length. A rewrite that only cuts
// the file has the last step alone.
enum class RewriteStep { copied, saved, reserved, written, synced, cut };
// Test seam of the rewrite: in_place writes the whole text over the mailbox
// file even where a new file could replace it or the text before the first
// change could stay; whole writes the whole text in any case. probe runs at
// each step of a rewrite over the file's own text, and a -1 from it fails
// the step as an I/O error would.
struct RewriteSeam {
    bool in_place = false;
    std::function<int(RewriteStep step)> probe;
    bool whole = false;
};
void set_rewrite_seam_for_tests(RewriteSeam seam);
int reload_mailbox();
int switch_mailbox(const std::string& text);
int close_mailbox();  // 0, 1 when the lock was given up, -1 when not written (still open)

int display_message(int number);
int show_next_message();
int show_previous_message();
int mark_deleted(int number);
void undelete_message(int number);
void mark_unread(int number);
void mark_list_line(int column, char mark);  // the current message's line in the list
// Message number's line shows the read mark once it is read (main thread).
void show_read_mark(int number);
int copy_message(int number, FileStream& file, bool body_only);
int write_message();
int save_message();
