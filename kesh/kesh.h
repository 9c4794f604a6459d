#pragma once
// The network program's stand-in: what it does to the spool directories.
//
//   main.cpp     the command table and dispatch
//   console.cpp  a window system that writes message boxes to standard error
//   deliver.cpp  deliver: append one message to a mailbox under its lock
//
// Each command takes the arguments after its name and returns the exit status.

#include <string>
#include <string_view>
#include <vector>

using Arguments = std::vector<std::string>;

int deliver_command(const Arguments& args);

// A message as deliver appends it to a mailbox (CR LF line ends).
std::string mailbox_text(std::string_view raw);

// Installs the console window system, so that the settings reader's
// messages reach standard error.
void use_console();

// Reads the configuration file; false after its message was shown.
bool load_settings();

// Exit statuses shared by the commands.
enum : int {
    EXIT_DONE = 0,
    EXIT_USAGE = 64,   // as sysexits' EX_USAGE
    EXIT_CONFIG = 78,  // EX_CONFIG
    EXIT_BUSY = 75,    // EX_TEMPFAIL: the lock stayed busy
    EXIT_IO = 74,      // EX_IOERR
};
