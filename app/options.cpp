#include "app/startup.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dir_search.h"

int raw_send = 0;
OptionParser option_parser;

namespace {

ProcessExit exit_handler = nullptr;

}  // namespace

[[noreturn]] void end_process(int status)
{
    if (exit_handler)
        exit_handler(status);
    std::exit(status);
}

void set_process_exit_for_tests(ProcessExit handler)
{
    exit_handler = handler;
}

int parse_options(int argc, char* const argv[], const char* options)
{
    OptionParser& s = option_parser;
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
    if (!wanted) {
        if (arg[++s.position] == '\0') {
            ++s.next_index;
            s.position = 1;
        }
        return '?';
    }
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

int probe_path(const std::string& path)
{
    std::vector<DirEntry> found;
    return find_entries(path, SEARCH_FILES | SEARCH_DIRECTORIES, found, 1);
}

void reset_startup()
{
    raw_send = 0;
    option_parser = OptionParser{};
}
