// run: the queue runner. Each pass takes the jobs whose message and
// envelope are there and whose lock is not, under a lock of its own: mail
// for this station goes into the spool mailboxes as deliver puts it there,
// the rest into "sent/" beside the queue, for this stand-in has no radio.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "kesh/kesh.h"
#include "mailbox/mailbox.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"
#include "queue/queue.h"

namespace {

// How long a pass waits for a mailbox the reader holds before the job is
// left for the next pass.
constexpr double mailbox_wait_seconds = 2;

struct Paths {
    std::string queue;
    std::string spool;
    std::string sent;
    std::string host;
};

struct Job {
    int32_t number = 0;
    std::string name;
};

std::string queue_path(const Paths& paths, const std::string& name, const char* extension)
{
    return paths.queue + "/" + name + extension;
}

bool plain_file(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_host(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The jobs with an envelope, by number. Only names the way jobs are
// written ("12.wrk") are jobs: anything else is not ours to take.
std::vector<Job> waiting_jobs(const Paths& paths)
{
    std::vector<Job> jobs;
    DIR* dir = ::opendir(paths.queue.c_str());
    if (!dir)
        return jobs;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".wrk") != 0)
            continue;
        const std::string job_text = name.substr(0, name.size() - 4);
        if (int32_t number = job_number_of(job_text))
            jobs.push_back({number, job_text});
    }
    ::closedir(dir);
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.number < b.number; });
    return jobs;
}

// A file of the job, never through a link.
bool read_job_file(const std::string& path, std::string& bytes, std::string& why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0 || !read_all(fd, bytes)) {
        why = "cannot read " + printable_text(path) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

struct Envelope {
    std::string host;
    std::string sender;
    std::vector<std::string> recipients;
};

// Line 1 the host, line 2 the sender, then the recipients; CR LF or LF.
Envelope parse_envelope(const std::string& bytes)
{
    Envelope envelope;
    size_t at = 0;
    for (int n = 0; at < bytes.size(); ++n) {
        size_t end = bytes.find('\n', at);
        std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? bytes.size() : end + 1;
        cut_line_end(line);
        if (n == 0)
            envelope.host = line;
        else if (n == 1)
            envelope.sender = line;
        else if (!line.empty())
            envelope.recipients.push_back(line);
    }
    return envelope;
}

// Whether the envelope makes a job at all. The last line without its end
// is the mark of a writer cut short in the middle of it.
bool sendable(const std::string& bytes, const Envelope& envelope, std::string& why)
{
    if (!bytes.empty() && bytes.back() != '\n')
        why = "envelope cut short: its last line has no end";
    else if (envelope.host.empty())
        why = "no destination host";
    else if (envelope.sender.empty())
        why = "no sender";
    else if (envelope.recipients.empty())
        why = "no recipients";
    else
        return true;
    return false;
}

// Into each recipient's mailbox, all or none: every mailbox is locked
// first (in name order, so that two passes never wait on each other), and
// an append that fails takes back those made before it.
bool deliver_locally(const Paths& paths, const Envelope& envelope, const std::string& message,
                     std::vector<std::string>& mailboxes, std::string& why)
{
    for (const std::string& recipient : envelope.recipients) {
        const size_t at = recipient.rfind('@');
        const std::string name = recipient.substr(0, at).substr(0, 8);
        if (!valid_mailbox_name(name)) {
            why = "no mailbox for recipient '" + printable_text(recipient) + "'";
            return false;
        }
        mailboxes.push_back(name);
    }
    std::sort(mailboxes.begin(), mailboxes.end());
    mailboxes.erase(std::unique(mailboxes.begin(), mailboxes.end()), mailboxes.end());

    std::vector<std::string> locked;
    for (const std::string& name : mailboxes) {
        if (lock_mailbox_waiting(paths.spool, name, mailbox_wait_seconds) != EXIT_DONE)
            break;
        locked.push_back(name);
    }
    bool whole = locked.size() == mailboxes.size();
    if (!whole)
        why = "mailbox " + mailboxes[locked.size()] + " could not be locked";
    const std::string text = mailbox_text(message, envelope.sender);
    {
        // Each mailbox appended to stays open until all are done, so that
        // taking the job back cuts those very files.
        std::vector<MailboxAppend> appended;
        appended.reserve(locked.size());
        for (size_t i = 0; whole && i < locked.size(); ++i) {
            appended.emplace_back();
            if (!appended.back().append(paths.spool, locked[i], text)) {
                appended.pop_back();
                whole = false;
                why = "mailbox " + locked[i] + " could not be written";
            }
        }
        if (!whole)
            for (MailboxAppend& delivery : appended)
                delivery.take_back();
    }
    for (const std::string& name : locked)
        remove_lock(paths.spool, name);
    return whole;
}

// Moves the job's two files into "sent/" under a name that is free there
// (the job's, or the job's with ".1", ".2", ... when it is taken), never
// over a file already sent.
bool move_to_sent(const Paths& paths, const Job& job, std::string& moved_as, std::string& why)
{
    struct stat st;
    if (::mkdir(paths.sent.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make " + paths.sent + ": " + std::strerror(errno);
        return false;
    }
    if (::lstat(paths.sent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = paths.sent + " is not a directory";
        return false;
    }
    for (int k = 0; k < 1000; ++k) {
        std::string base = paths.sent + "/" + job.name;
        if (k) {
            base += '.';
            base += std::to_string(k);
        }
        const std::string text_from = queue_path(paths, job.name, ".txt");
        const std::string envelope_from = queue_path(paths, job.name, ".wrk");
        if (::renameat2(AT_FDCWD, text_from.c_str(), AT_FDCWD, (base + ".txt").c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            why = "cannot move " + text_from + ": " + std::strerror(errno);
            return false;
        }
        if (::renameat2(AT_FDCWD, envelope_from.c_str(), AT_FDCWD, (base + ".wrk").c_str(), RENAME_NOREPLACE) != 0) {
            const int failure = errno;
            ::rename((base + ".txt").c_str(), text_from.c_str());  // back: the job stays whole
            if (failure == EEXIST)
                continue;
            why = "cannot move " + envelope_from + ": " + std::strerror(failure);
            return false;
        }
        sync_directory(paths.sent);
        sync_directory(paths.queue);
        moved_as = base;
        return true;
    }
    why = "no free name in " + paths.sent;
    return false;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

enum class Outcome { skipped, handled, stayed };

// Why each job stayed when it was last said: a runner that passes every few
// seconds says it once per job and reason, not at every pass.
std::map<std::string, std::string> stay_told;

void tell_stay(const Job& job, const std::string& why)
{
    auto [it, fresh] = stay_told.try_emplace(job.name, why);
    if (!fresh && it->second == why)
        return;
    it->second = why;
    std::fprintf(stderr, "kesh: job %s stays in the queue: %s\n", job.name.c_str(), why.c_str());
}

Outcome run_job(const Paths& paths, const Job& job)
{
    const std::string text_path = queue_path(paths, job.name, ".txt");
    const std::string envelope_path = queue_path(paths, job.name, ".wrk");
    struct stat st;
    if (!plain_file(text_path) || ::lstat(lock_path(paths.queue, job.name).c_str(), &st) == 0)
        return Outcome::skipped;
    if (create_lock(paths.queue, job.name) != 0)
        return Outcome::skipped;  // someone else has just taken it
    // Another pass may have finished it between the look and the lock.
    if (!plain_file(text_path) || !plain_file(envelope_path)) {
        remove_lock(paths.queue, job.name);
        return Outcome::skipped;
    }

    std::string envelope_bytes, message, why;
    bool done = read_job_file(envelope_path, envelope_bytes, why) && read_job_file(text_path, message, why);
    if (done) {
        const Envelope envelope = parse_envelope(envelope_bytes);
        if (!sendable(envelope_bytes, envelope, why)) {
            done = false;
        } else if (!paths.host.empty() && same_host(envelope.host, paths.host)) {
            std::vector<std::string> mailboxes;
            done = deliver_locally(paths, envelope, message, mailboxes, why);
            if (done) {
                ::unlink(envelope_path.c_str());
                ::unlink(text_path.c_str());
                sync_directory(paths.queue);
                std::printf("job %s: delivered to %s\n", job.name.c_str(), printable_text(joined(mailboxes)).c_str());
            }
        } else {
            std::string moved_as;
            done = move_to_sent(paths, job, moved_as, why);
            if (done)
                std::printf("job %s: for %s, moved to %s\n", job.name.c_str(), printable_text(envelope.host).c_str(),
                            printable_text(moved_as).c_str());
        }
    }
    remove_lock(paths.queue, job.name);
    if (!done) {
        tell_stay(job, why);
        return Outcome::stayed;
    }
    stay_told.erase(job.name);
    std::fflush(stdout);
    return Outcome::handled;
}

}  // namespace

bool parse_seconds(const std::string& text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return end && !*end && seconds > 0 && seconds < 1e6;
}

int run_queue_once()
{
    if (!load_settings())
        return EXIT_CONFIG;
    Paths paths;
    paths.queue = mail_settings.queue_dir.value_or("/spool/mqueue");
    paths.spool = mail_settings.spool_dir.value_or("/spool/mail");
    paths.sent = directory_of(paths.queue) + "/sent";
    paths.host = mail_settings.host_name.value_or("");
    int status = EXIT_DONE;
    const std::vector<Job> jobs = waiting_jobs(paths);
    for (const Job& job : jobs)
        if (run_job(paths, job) == Outcome::stayed)
            status = EXIT_IO;
    // A job gone from the queue and queued again under its number is news.
    std::erase_if(stay_told, [&](const auto& told) {
        return std::none_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.name == told.first; });
    });
    std::fflush(stdout);
    return status;
}

int run_command(const Arguments& args)
{
    if (args.empty())
        return run_queue_once();
    double seconds = 0;
    if (args.size() != 2 || args[0] != "-w") {
        std::fprintf(stderr, "usage: kesh run [-w SECONDS]\n");
        return EXIT_USAGE;
    }
    if (!parse_seconds(args[1], seconds)) {
        std::fprintf(stderr, "kesh: bad wait '%s'\n", args[1].c_str());
        return EXIT_USAGE;
    }
    // A stop waits for the pass under way, so no job is left half done.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    const timespec between{static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
    for (;;) {
        const int status = run_queue_once();
        if (status == EXIT_CONFIG)
            return status;
        int got;
        while ((got = ::sigtimedwait(&stops, nullptr, &between)) < 0 && errno == EINTR) {
        }
        if (got > 0)
            return EXIT_DONE;
    }
}
