#pragma once
// The command line: the option parser and what the options leave behind.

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

void reset_options();  // back to program start (tests)

// --help and --version, taken before parse_options, which never sees them.
// They count where an option may stand: before the first operand, and not
// as the argument of -u, -f or -s ("tovik -s --help bob@far" sends).
enum class LongOption { none, help, version };
LongOption long_option(int argc, char* const argv[]);
// What --help and --version print.
const char* usage_text();
inline constexpr const char* version_text = "Tovik 1.1a\n";
