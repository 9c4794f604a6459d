#pragma once
// Program start after the window exists: settings, directory checks, the
// mailbox choice, options, then command-line send or the mailbox.

// The whole start. 0 when the mailbox has been read and listed, -1 when a
// failure stopped it (its message shown). Ends the process itself for a
// command-line send (status 0) and when the mailbox cannot be taken (1).
int start_up(int argc, char* argv[]);

// Whether the command line asks for a command-line send (addresses after
// the options). Known before any window exists; the option parser is left
// as it was.
bool command_line_send_requested(int argc, char* argv[]);
// start_up for a command-line send, without a window: every message goes to
// standard error, and the process ends with status 0 only when the message
// was queued whole.
[[noreturn]] void start_up_without_window(int argc, char* argv[]);

// Reads the mailbox ahead, on a thread of its own, while the window system
// starts: for a start with no arguments, the mailbox the settings name is
// locked and scanned (scan_mailbox), nothing written and nothing told.
// start_up waits for it and takes it as its open when the settings it
// reads are the ones the scan was made with; else it is let go, and
// start-up runs as without it.
void begin_reading_ahead(int argc, char* argv[]);
