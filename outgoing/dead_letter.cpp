// A draft the program must drop unasked goes to dead.letter in the home
// directory, as one more message of a mailbox: the user opens it like any
// other and takes the text back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"

std::string dead_letter_path()
{
    const std::string home = home_directory();
    return home.empty() ? std::string() : home + "/dead.letter";
}

int keep_dead_letter(std::string_view text)
{
    const std::string path = dead_letter_path();
    if (path.empty())
        return -1;

    const std::string user =
        mail_settings.user_name && !mail_settings.user_name->empty() ? *mail_settings.user_name : "tovik";
    std::time_t now = current_time();
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local))
        ::asctime_r(&local, stamp);
    std::string from_line = "From " + user + " " + stamp;
    from_line.erase(from_line.find_last_not_of('\n') + 1);

    // The addressing typed so far comes back with the text.
    std::vector<std::string> lines{from_line};
    if (addressing.to)
        lines.push_back("To: " + *addressing.to);
    if (addressing.copy)
        lines.push_back("Cc: " + *addressing.copy);
    if (addressing.subject)
        lines.push_back("Subject: " + *addressing.subject);
    lines.emplace_back();
    for (std::string& line : message_lines(text))
        lines.push_back(std::move(line));
    quote_message_starts(lines);

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A file left without its last line end would swallow our "From " line.
    std::string copy;
    struct stat status {};
    char last = '\n';
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, status.st_size - 1) != 1)
                last = '\n';
            ::close(reader);
        }
    }
    // CR LF, as every text file the program writes.
    if (last != '\n')
        copy += "\r\n";
    for (const std::string& line : lines)
        copy += line + "\r\n";
    copy += "\r\n";  // the blank line that parts messages of a mailbox

    bool ok = write_all(fd, copy);
    // A link to /dev/null, the old way to want none, cannot be synced.
    ok = (::fsync(fd) == 0 || errno == EINVAL) && ok;
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}
