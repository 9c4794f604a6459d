#pragma once
// Program start after the window exists: settings, directory checks, the
// mailbox choice, options, then command-line send or the mailbox.

#include <string>

// Incremented by each -q: messages are queued without generated header lines.
extern int raw_send;

// State of parse_options between calls.
struct OptionParser {
    int next_index = 1;           // the next argument to look at
    int position = 1;             // position inside the current argument
    const char* argument = nullptr;  // the argument of the last option
};
extern OptionParser option_parser;

// Returns the next option letter, '?' for an unknown letter or a missing
// argument, or -1 when the options end (the classic getopt scheme, silent).
int parse_options(int argc, char* const argv[], const char* options);

// 0 when at least one file or directory matches path (plain or wildcard),
// else the system's non-zero error code. Hidden files do not match.
int probe_path(const std::string& path);

// The whole start. 0 when the mailbox has been read and listed, -1 when a
// failure stopped it (its message shown). Ends the process itself for a
// command-line send (status 0) and when the mailbox cannot be taken (1).
int start_up(int argc, char* argv[]);

// Ends the process (exit, unless a test replaced it to throw or record).
[[noreturn]] void end_process(int status);
using ProcessExit = void (*)(int status);
void set_process_exit_for_tests(ProcessExit handler);  // nullptr restores exit

void reset_startup();
