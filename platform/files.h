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
// 0, or -1 when busy (errno EEXIST) or on another error (its errno).
int create_lock(const std::string& directory, const std::string& name);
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
