#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/message_box.h"

namespace {
std::string drive_root;  // "" is the real root
std::optional<std::time_t> fixed_time;
}  // namespace

std::string drive_path(std::string_view rooted_path)
{
    std::string p(rooted_path);
    if (drive_root.empty() || p.empty() || p[0] != '/')
        return p;
    return drive_root + p;
}

void set_drive_root_for_tests(std::string directory)
{
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    drive_root = directory == "/" ? std::string() : std::move(directory);
}

std::string temporary_directory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string lock_path(const std::string& directory, const std::string& name)
{
    return directory + "/" + name.substr(0, 8) + ".lck";
}

namespace {

std::string host_name()
{
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

// A lock's owner line: "PID HOST" and a line end; none without a host name.
std::string owner_line()
{
    const std::string host = host_name();
    return host.empty() ? std::string() : std::to_string(::getpid()) + " " + host + "\r\n";
}

// True when text is the owner line of a lock of ours, from this host, whose
// process has ended. Reading accepts an LF line end as well.
bool names_an_ended_process(std::string_view text)
{
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with("\n"))
        text.remove_suffix(1);
    else
        return false;
    const size_t blank = text.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank > 10)
        return false;
    long long pid = 0;
    for (size_t i = 0; i < blank; ++i) {
        if (text[i] < '0' || text[i] > '9' || (i == 0 && text[i] == '0'))
            return false;
        pid = pid * 10 + (text[i] - '0');
    }
    const std::string host = host_name();
    if (pid > INT_MAX || host.empty() || text.substr(blank + 1) != host)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the lock at path when it is a stale lock of ours. Our programs
// take over one at a time (a lock on the directory, gone with the process),
// and each looks again under it: a lock another one just made is never
// taken for the stale one. True when it was removed.
bool remove_stale_lock(const std::string& directory, const std::string& path)
{
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool removed = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened, named;
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size < 128) {
        char text[128];
        ssize_t n = ::pread(fd, text, sizeof text, 0);
        if (n >= 0 && names_an_ended_process(std::string(text, static_cast<size_t>(n))) &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            removed = ::unlink(path.c_str()) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    ::close(dir);  // and the directory lock with it
    return removed;
}

using FileId = std::pair<dev_t, ino_t>;

// Locks we made that could not be given their whole owner line, by path:
// only this record tells them from another's when they are given up.
std::mutex unmarked_guard;
std::map<std::string, FileId> unmarked_locks;

// Creates the lock file with our owner line. 0, or -1 with errno.
int make_lock(const std::string& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Without the line (a full disk, say) the lock still holds; it just
    // cannot be known as ours after a crash.
    const std::string line = owner_line();
    const ssize_t written = line.empty() ? 0 : ::write(fd, line.data(), line.size());
    struct stat st;
    if ((line.empty() || written != static_cast<ssize_t>(line.size())) && ::fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> hold(unmarked_guard);
        unmarked_locks[path] = {st.st_dev, st.st_ino};
    }
    ::close(fd);
    return 0;
}

}  // namespace

int create_lock(const std::string& directory, const std::string& name, StaleLock stale)
{
    const std::string path = lock_path(directory, name);
    if (make_lock(path) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    if (stale == StaleLock::leave || !remove_stale_lock(directory, path)) {
        errno = EEXIST;
        return -1;
    }
    // Another may have been quicker since: then the lock is busy after all.
    if (make_lock(path) != 0)
        return -1;
    show_message(STR_STALE_LOCK_TAKEN_OVER, MB_OK | MB_INFORMATION, path.c_str());
    return 0;
}

// Only a lock that is still ours goes: ours may have been removed meanwhile
// (the user's Unlock) and the lock made again by someone else.
int remove_lock(const std::string& directory, const std::string& name)
{
    const std::string path = lock_path(directory, name);
    std::optional<FileId> unmarked;
    {
        std::lock_guard<std::mutex> hold(unmarked_guard);
        if (auto it = unmarked_locks.find(path); it != unmarked_locks.end()) {
            unmarked = it->second;
            unmarked_locks.erase(it);
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool ours = false;
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size < 128) {
        char text[128];
        const ssize_t n = ::pread(fd, text, sizeof text, 0);
        const std::string line = owner_line();
        const FileId id{opened.st_dev, opened.st_ino};
        const std::string_view content(text, n > 0 ? static_cast<size_t>(n) : 0);
        // An unmarked one holds as much of the line as could be written.
        ours = n >= 0 && ((!line.empty() && content == line) ||
                          (unmarked == id && std::string_view(line).starts_with(content)));
    }
    if (ours && ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
    return 0;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool write_all_at(int fd, std::string_view bytes, int64_t offset)
{
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

bool read_all(int fd, std::string& out)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(chunk, static_cast<size_t>(n));
    }
}

std::string home_directory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

namespace {

constexpr int link_depth_limit = 8;

// The path a link names, relative to the directory of the link.
std::string link_target(int link_fd, const std::string& link_path, bool& ok)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link_fd, "", target, sizeof target - 1);
    ok = n > 0;
    if (!ok)
        return {};
    std::string named(target, static_cast<size_t>(n));
    if (named[0] == '/')
        return named;
    const size_t slash = link_path.rfind('/');
    return slash == std::string::npos ? named : link_path.substr(0, slash + 1) + named;
}

int refuse(MailboxRefusal why, MailboxRefusal& refusal, int error)
{
    refusal = why;
    errno = error;
    return -1;
}

}  // namespace

int open_mailbox_file(const std::string& path, int flags, MailboxLinks links, MailboxRefusal& refusal,
                      std::string* file)
{
    refusal = MailboxRefusal::none;
    std::string at = path;
    const int link_rule = links == MailboxLinks::owned_only ? O_NOFOLLOW : 0;
    for (int depth = 0;; ++depth) {
        if (file)
            *file = at;
        // Opening a device may act on it: its type is looked at first. A
        // swap after the look is caught below, once it is open.
        struct stat named {};
        const bool there = (link_rule ? ::lstat(at.c_str(), &named) : ::stat(at.c_str(), &named)) == 0;
        if (there && !S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode))
            return refuse(MailboxRefusal::not_regular, refusal, EINVAL);
        int fd;
        do
            fd = ::open(at.c_str(), flags | link_rule | O_NONBLOCK | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            struct stat opened {};
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
                return fd;
            ::close(fd);
            return refuse(MailboxRefusal::not_regular, refusal, EINVAL);
        }
        if (errno == ENXIO)  // a FIFO nobody reads, a socket
            return refuse(MailboxRefusal::not_regular, refusal, EINVAL);
        if (errno != ELOOP || !link_rule)
            return -1;
        // The link itself, not what it names: its owner and its target come
        // from the one file, whatever replaces it meanwhile.
        const int link_fd = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat link {};
        if (link_fd < 0 || ::fstat(link_fd, &link) != 0 || !S_ISLNK(link.st_mode)) {
            if (link_fd >= 0)
                ::close(link_fd);
            errno = ELOOP;
            return -1;
        }
        if ((link.st_uid != ::geteuid() && link.st_uid != 0) || depth == link_depth_limit) {
            ::close(link_fd);
            return refuse(MailboxRefusal::foreign_link, refusal, EPERM);
        }
        bool ok = false;
        std::string next = link_target(link_fd, at, ok);
        ::close(link_fd);
        if (!ok) {
            errno = ELOOP;
            return -1;
        }
        at = std::move(next);
    }
}

int query_file_status(const std::string& path, FileStatus& status)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno ? errno : ENOENT;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    status.size = static_cast<uint32_t>(st.st_size);
    status.last_write = st.st_mtime;
    return 0;
}

std::time_t current_time()
{
    return fixed_time ? *fixed_time : std::time(nullptr);
}

void set_time_for_tests(std::optional<std::time_t> fixed)
{
    fixed_time = fixed;
}

void init_time_zone()
{
    if (std::getenv("TZ"))
        ::tzset();
}
