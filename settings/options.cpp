/*
 * Steps through the command line one option letter per call, and looks for --help and --version
 * ahead of that. parse_options keeps its place between calls in the global option_parser, so a
 * caller repeats it until -1 and then finds the first operand at next_index. long_option walks the
 * same words by like rules without touching that state.
 */
#include "settings/options.h"

#include <cstring>


int raw_send = 0;
OptionParser option_parser;

int parse_options(int argc, char* const argv[], const char* options)
{
    OptionParser& s = option_parser;
    // The options can end only at the start of a word. A lone "-" is an operand and stays at
    // next_index, while "--" is stepped over.
    if (s.position == 1) {
        if (s.next_index >= argc || argv[s.next_index][0] != '-' || argv[s.next_index][1] == '\0')
            return -1;
        if (std::strcmp(argv[s.next_index], "--") == 0) {
            ++s.next_index;
            return -1;
        }
    }
    const char* arg = argv[s.next_index];
    const int letter = static_cast<unsigned char>(arg[s.position]);
    const char* wanted = letter == ':' ? nullptr : std::strchr(options, letter);
    // An unknown letter costs only itself: "-xq" yields '?' and then goes on with 'q'.
    if (!wanted) {
        if (arg[++s.position] == '\0') {
            ++s.next_index;
            s.position = 1;
        }
        return '?';
    }
    // With options "qs:", "-qstest" gives 'q' and leaves position at 2; the next call finds 's'
    // and takes "test". Where 's' ends its word, the next word is the argument, even if it begins
    // with '-'.
    if (wanted[1] == ':') {
        if (arg[s.position + 1] != '\0') {
            s.argument = &arg[s.position + 1];
        } else if (++s.next_index >= argc) {
            s.position = 1;
            return '?';
        } else {
            s.argument = argv[s.next_index];
        }
        ++s.next_index;
        s.position = 1;
        return letter;
    }
    s.argument = nullptr;
    if (arg[++s.position] == '\0') {
        ++s.next_index;
        s.position = 1;
    }
    return letter;
}

void reset_options()
{
    raw_send = 0;
    option_parser = OptionParser{};
}

LongOption long_option(int argc, char* const argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0)
            return LongOption::help;
        if (std::strcmp(arg, "--version") == 0)
            return LongOption::version;
        if (arg[0] != '-' || arg[1] == '\0' || std::strcmp(arg, "--") == 0)
            return LongOption::none;  // the operands begin
        // A letter taking an argument takes the rest, or the next argument.
        for (const char* p = arg + 1; *p; ++p) {
            // These must be the letters the option string marks with ':'. In "-qs --help bob" the
            // 's' ends its word, so --help is skipped as its argument.
            if (std::strchr("ufs", *p)) {
                if (p[1] == '\0')
                    ++i;
                break;
            }
        }
    }
    return LongOption::none;
}

const char* usage_text()
{
    return "usage: tovik [-u MAILBOX | -f FILE] [-q] [-s SUBJECT] [ADDRESS...]\n"
           "Reads and sends mail through the spool of the station's network program.\n"
           "\n"
           "  -u MAILBOX   open the spool mailbox MAILBOX.txt instead of your own\n"
           "  -f FILE      open FILE as a mailbox (never locked)\n"
           "  -s SUBJECT   the subject of the message sent to the ADDRESSes\n"
           "  -q           queue that message without generated header lines\n"
           "  ADDRESS...   send one message to these recipients and end, without\n"
           "               a window; a comma separates recipients too\n"
           "  --help       show this text and end\n"
           "  --version    show the program's name and version and end\n"
           "\n"
           "The configuration is the file $TWRC names, else ~/.config/tovik/tw.rc\n"
           "($XDG_CONFIG_HOME/tovik/tw.rc) when it exists, else /tw.rc.\n"
           "The manual page tovik(1) lists its keywords.\n";
}
