#pragma once
// Opening and listing a full mailbox, shared by the process and the
// in-process benchmarks.

#include <string>

namespace bench {

constexpr int full_capacity = 5460;

// Installs a window system with only a summary list and allocates the
// index; the mailbox to open is the plain file path.
void prepare(const std::string& path);
// Opens the mailbox, lists it and closes it; false when the open failed.
bool open_and_list();
// Scans the mailbox at path as start-up does on its own thread (locked, its
// index and summaries gathered, no working copy), its lock taken in the
// folder that holds it; false when the scan failed.
bool scan_only(const std::string& path);
// What open_and_close changes before the close.
enum class Change {
    none,
    start,  // the first unread message shown, so read; the one after it deleted
    end,    // the last unread message shown; the last message deleted
};
// Opens and lists the mailbox, makes the change and closes it as the
// program ends, which rewrites the file when a mark changed. The bytes the
// close wrote, or -1 when the open failed.
long long open_and_close(Change change);
// What marking the last message changes before the close: the last unread
// one shown, or the last one deleted.
enum class LastMark { read, deleted };
// Opens and lists the mailbox, marks its last message and closes it, which
// rewrites the file from that message on. The close alone is timed: its
// wall and CPU time in microseconds and the bytes it wrote; false when the
// open failed or the close did not write the file.
struct CloseCost {
    long long wall_us = 0;
    long long cpu_us = 0;
    long long written = 0;
};
bool mark_last_and_close(LastMark mark, CloseCost& cost);
// Lines the last listing put in the list (those in sight made).
size_t listed_lines();
// Writes a mailbox of full_capacity messages (~40 MB, CR LF), an empty line
// before every "From " line but the first; 0 or 1.
int generate(const char* path);
// The peak resident size of this process so far, in KiB.
long peak_kib();

}  // namespace bench
