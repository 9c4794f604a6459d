#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/settings.h"
#include "kesh/kesh.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"

namespace {

constexpr double default_wait_seconds = 30;
constexpr std::string_view from_name = "From:";  // a From header, spaces after it or not

bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The sender for the "From " line: the address of the From header line, or
// its first word.
std::string envelope_sender(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (line.empty())
            break;
        if (line.size() < from_name.size() || strncasecmp(line.c_str(), from_name.data(), from_name.size()) != 0)
            continue;
        size_t open = line.find('<');
        size_t close = open == std::string::npos ? open : line.find('>', open + 1);
        if (close != std::string::npos && close > open + 1)
            return line.substr(open + 1, close - open - 1);
        size_t start = line.find_first_not_of(' ', from_name.size());
        if (start == std::string::npos)
            break;
        size_t end = line.find_first_of(" (", start);
        return line.substr(start, end == std::string::npos ? end : end - start);
    }
    return "kesh";
}

std::string envelope_date()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    return text;
}

}  // namespace

// The message as it stands in a mailbox: a "From " line first, a body line
// that begins with "From " quoted with ">" so that it cannot start a message
// of its own, the header section closed by an empty line, an empty line at
// the end, and CR LF line ends.
std::string mailbox_text(std::string_view raw, std::string_view sender)
{
    std::vector<std::string> lines = message_lines(raw);
    if (lines.empty() || !begins_with(lines.front(), "From "))
        lines.insert(lines.begin(),
                     "From " + (sender.empty() ? envelope_sender(lines) : std::string(sender)) + " " + envelope_date());
    bool in_header = quote_message_starts(lines);
    if (in_header || !lines.back().empty())
        lines.emplace_back();
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool valid_mailbox_name(const std::string& name)
{
    return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

int lock_mailbox_waiting(const std::string& spool, const std::string& name, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (create_lock(spool, name) != 0) {
        if (errno != EEXIST) {
            std::fprintf(stderr, "kesh: cannot lock %s: %s\n", lock_path(spool, name).c_str(), std::strerror(errno));
            return EXIT_IO;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "kesh: mailbox %s is busy\n", name.c_str());
            return EXIT_BUSY;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return EXIT_DONE;
}

long append_to_mailbox(const std::string& spool, const std::string& name, std::string_view text)
{
    const std::string path = spool + "/" + name + ".txt";
    int out = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const off_t before = out < 0 ? -1 : ::lseek(out, 0, SEEK_END);
    // After a last line without its end the "From " line would begin no message.
    std::string_view line_end;
    char last = '\n';
    if (before > 0) {
        int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0 || ::pread(reader, &last, 1, before - 1) != 1)
            last = '\n';
        if (reader >= 0)
            ::close(reader);
    }
    if (last != '\n')
        line_end = "\r\n";
    bool failed = out < 0 || before < 0 || !write_all(out, line_end) || !write_all(out, text) || ::fsync(out) != 0;
    if (out >= 0 && ::close(out) != 0)
        failed = true;
    if (!failed)
        return static_cast<long>(before);
    std::fprintf(stderr, "kesh: cannot append to %s: %s\n", path.c_str(), std::strerror(errno));
    // Half a message must not stay behind for the reader to take.
    if (before >= 0)
        cut_back_mailbox(spool, name, static_cast<long>(before));
    return -1;
}

void cut_back_mailbox(const std::string& spool, const std::string& name, long size)
{
    const std::string path = spool + "/" + name + ".txt";
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        std::fprintf(stderr, "kesh: %s may end in a cut message\n", path.c_str());
}

int deliver_command(const Arguments& args)
{
    double wait_seconds = default_wait_seconds;
    size_t next = 0;
    if (next + 1 < args.size() && args[next] == "-w") {
        char* end = nullptr;
        wait_seconds = std::strtod(args[next + 1].c_str(), &end);
        if (!end || *end || !(wait_seconds >= 0)) {
            std::fprintf(stderr, "kesh: bad wait '%s'\n", args[next + 1].c_str());
            return EXIT_USAGE;
        }
        next += 2;
    }
    if (args.size() - next < 1 || args.size() - next > 2) {
        std::fprintf(stderr, "usage: kesh deliver [-w SECONDS] MAILBOX [FILE]\n");
        return EXIT_USAGE;
    }
    const std::string name = args[next].substr(0, 8);
    if (!valid_mailbox_name(name)) {
        std::fprintf(stderr, "kesh: bad mailbox name '%s'\n", args[next].c_str());
        return EXIT_USAGE;
    }

    std::string raw;
    int in = args.size() - next == 2 ? ::open(args[next + 1].c_str(), O_RDONLY | O_CLOEXEC) : 0;
    if (in < 0 || !read_all(in, raw)) {
        std::fprintf(stderr, "kesh: cannot read %s: %s\n",
                     in == 0 ? "standard input" : args[next + 1].c_str(), std::strerror(errno));
        return EXIT_IO;
    }
    if (in > 0)
        ::close(in);

    if (!load_settings())
        return EXIT_CONFIG;
    const std::string spool = mail_settings.spool_dir.value_or("/spool/mail");
    const std::string text = mailbox_text(raw);

    // The reader may hold the lock while it reads or rewrites the mailbox.
    if (int status = lock_mailbox_waiting(spool, name, wait_seconds); status != EXIT_DONE)
        return status;
    const int status = append_to_mailbox(spool, name, text) < 0 ? EXIT_IO : EXIT_DONE;
    remove_lock(spool, name);
    return status;
}
