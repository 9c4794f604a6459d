#pragma once
// File-system facilities of the old platform that Linux spells differently.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// --- The drive -------------------------------------------------------------
// The program names a few files on the root of the current drive ("/tw.rc",
// "/alias"). On Linux that root is "/". Tests move it with
// set_drive_root_for_tests; no user setting does.
std::string drive_path(std::string_view rooted_path);
void set_drive_root_for_tests(std::string directory);  // "" restores "/"

// --- Temporary files -------------------------------------------------------
// Where private temporary files go: $TMPDIR when set and not empty, else /tmp.
std::string temporary_directory();

// --- Lock files ------------------------------------------------------------
// The lock of name in directory is the file "%s/%.8s.lck": whoever creates it
// holds the lock until it deletes it. Shared with the network program, which
// only looks whether it exists.
//
// Ours hold the line "PID HOST" (CR LF) of the process that made them. A
// lock of ours from this host whose process has ended was left by a program
// that was killed: create_lock takes it over and says so. A lock with any
// other content (the network program's empty ones) is never removed.
std::string lock_path(const std::string& directory, const std::string& name);
// 0, or -1 when busy (errno EEXIST) or on another error (its errno). With
// StaleLock::leave a stale lock of ours counts as busy: nothing is told.
enum class StaleLock { take_over, leave };
int create_lock(const std::string& directory, const std::string& name, StaleLock stale = StaleLock::take_over);
// Removes the lock only while it is ours: made by this process and holding
// its owner line still. Always 0.
int remove_lock(const std::string& directory, const std::string& name);

// --- Reading, writing and the home directory -------------------------------
// Writes every byte, going on after a short write or an interrupted one;
// false at the first failure (its errno).
bool write_all(int fd, std::string_view bytes);
// The same at offset, leaving the descriptor's position where it was.
bool write_all_at(int fd, std::string_view bytes, int64_t offset);
// Appends the rest of the file to out; false at a failure (its errno).
bool read_all(int fd, std::string& out);
// $HOME when set and not empty, else the password database's; "" when
// neither says.
std::string home_directory();

// --- Mailbox files ---------------------------------------------------------
// The spool is shared through a group: anyone there may plant a link, a
// FIFO or a device under a mailbox's name. How a mailbox path that is a
// symbolic link is taken:
enum class MailboxLinks {
    follow,      // as the user named it (a file given with -f)
    owned_only,  // in the spool: only a link of this user's or root's
};
// Why open_mailbox_file turned down what is at the path.
enum class MailboxRefusal {
    none,
    not_regular,   // a FIFO, a device, a directory: nothing a mailbox can be
    foreign_link,  // a link another user made
};
// Opens the mailbox file at path with flags (O_RDONLY, O_RDWR | O_APPEND |
// O_CREAT, ...; a new file is made 0600), closed on exec and never waiting
// in the open. Only a regular file is taken: anything else is not even
// opened where that can be told first. Links are followed as links says,
// each link of a chain checked. The descriptor; or -1 with errno, refusal
// saying when it was turned down (else none: ENOENT, EACCES, ...). file,
// when given, receives the path of the file that was opened (the end of
// the links), also when it does not exist.
int open_mailbox_file(const std::string& path, int flags, MailboxLinks links, MailboxRefusal& refusal,
                      std::string* file = nullptr);

// --- File status -----------------------------------------------------------
struct FileStatus {
    uint32_t size = 0;         // bytes on disk
    std::time_t last_write = 0;
};
// 0, or the errno of the failure.
int query_file_status(const std::string& path, FileStatus& status);

// --- Time ------------------------------------------------------------------
// The calendar time; tests fix it with set_time_for_tests.
std::time_t current_time();
void set_time_for_tests(std::optional<std::time_t> fixed);
// Initialises the time-zone rules from "TZ" when it is set.
void init_time_zone();
