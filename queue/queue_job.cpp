// The mail queue the network program sends from: "sequence.seq", and one
// job (lock, message file, envelope file) per destination host.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"
#include "queue/queue.h"

namespace {

constexpr long last_job_number = 99999999;
// How long a counter lock that nobody gives up or takes over is waited for.
constexpr std::chrono::milliseconds default_counter_wait{5000};
constexpr std::chrono::milliseconds counter_poll{2};

std::optional<std::chrono::milliseconds> counter_wait_override;
std::function<void()> counter_wait_hook;
std::function<void()> job_step_hook;

void job_step()
{
    if (job_step_hook)
        job_step_hook();
}

std::string queue_directory()
{
    return mail_settings.queue_dir.value_or("");
}

std::string counter_path()
{
    return queue_directory() + "/sequence.seq";
}

void report_unable(const std::string& path)
{
    show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, path.c_str());
}

long following_number(long value)
{
    return (value < 0 || value >= last_job_number) ? 1 : value + 1;
}

// Who holds a lock file, as far as can be told from outside: it changes
// whenever the lock is given up and taken again.
std::string lock_holder(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st{};
    char text[128];
    ssize_t n = ::fstat(fd, &st) == 0 ? ::pread(fd, text, sizeof text, 0) : -1;
    ::close(fd);
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_nsec) + ":" +
           std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// "sequence.lck", held while the counter is read and replaced, so that two
// sends never take the same number. While other sends hold it in turn it is
// waited for; one holder keeping it past the wait is given up on.
class CounterLock {
public:
    CounterLock()
    {
        const std::string dir = queue_directory();
        const std::string path = lock_path(dir, "sequence");
        const auto wait = counter_wait_override.value_or(default_counter_wait);
        std::string holder;
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (create_lock(dir, "sequence") != 0) {
            // Without a queue directory to lock in, nothing gets written
            // there either; the job files report that.
            if (errno != EEXIST) {
                usable_ = true;
                return;
            }
            std::string now_holding = lock_holder(path);
            if (now_holding != holder) {
                holder = now_holding;
                deadline = std::chrono::steady_clock::now() + wait;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                report_unable(path);
                return;
            }
            if (counter_wait_hook)
                counter_wait_hook();
            else
                std::this_thread::sleep_for(counter_poll);
        }
        held_ = usable_ = true;
    }
    ~CounterLock()
    {
        if (held_)
            remove_lock(queue_directory(), "sequence");
    }
    CounterLock(const CounterLock&) = delete;
    CounterLock& operator=(const CounterLock&) = delete;

    bool usable() const { return usable_; }

private:
    bool held_ = false;
    bool usable_ = false;
};

// A job's number from its file name: digits without a leading zero, within
// the job numbers; 0 for any other name.
long job_number_of(const char* name)
{
    long number = 0;
    const char* p = name;
    for (; *p >= '0' && *p <= '9' && p - name < 8; ++p)
        number = number * 10 + (*p - '0');
    if (p == name || name[0] == '0')
        return 0;
    const std::string_view rest = p;
    return rest == ".txt" || rest == ".wrk" || rest == ".lck" ? number : 0;
}

// The numbers of the jobs in the queue directory.
std::set<long> job_numbers_in_queue()
{
    std::set<long> numbers;
    if (DIR* dir = ::opendir(queue_directory().c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (long number = job_number_of(entry->d_name))
                numbers.insert(number);
        ::closedir(dir);
    }
    return numbers;
}

// The counter's value, or the highest job number in the queue when it
// cannot be read. -1 when "sequence.seq" is a link (reported).
long counter_value()
{
    const std::string path = counter_path();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
        report_unable(path);
        return -1;
    }
    long value = -1;
    if (auto in = fd >= 0 ? FileStream::adopt(fd, "r") : nullptr) {
        char line[20];
        char* end = nullptr;
        if (in->get_line(line, sizeof line)) {
            value = std::strtol(line, &end, 10);
            if (end == line)
                value = -1;
        }
        in->close();
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (value >= 0)
        return value;
    std::set<long> numbers = job_numbers_in_queue();
    return numbers.empty() ? 0 : *numbers.rbegin();
}

// Every user of the mail group queues here: a job is for the network
// program, which only reads it, and the group of the queue directory is the
// most that may read it. A user outside that group keeps the file his own.
constexpr mode_t queue_file_mode = 0640;

void give_queue_group(FileStream& file)
{
    struct stat directory {}, own {};
    if (::stat(queue_directory().c_str(), &directory) == 0 && ::fstat(file.descriptor(), &own) == 0 &&
        own.st_gid != directory.st_gid)
        ::fchown(file.descriptor(), static_cast<uid_t>(-1), directory.st_gid);
}

// Replaces "sequence.seq" whole. When it cannot be, the number is used all
// the same and the file keeps its old one.
void store_job_number(long number)
{
    const std::string path = counter_path();
    auto out = PendingFile::beside(path);
    if (!out)
        return;
    out->stream().print("%ld", number);
    give_queue_group(out->stream());
    out->commit(path, queue_file_mode);
}

// Writes a job file under a hidden name beside path and gives it path only
// once it is whole and synced, never over a file there: a job cut short by
// a crash is never found in part. 0, or -1 (reported; nothing by that name).
int write_job_file(const std::string& path, JobClaim& job, const std::function<void(FileStream&)>& fill)
{
    auto pending = PendingFile::beside(path);
    if (!pending) {
        report_unable(path);
        return -1;
    }
    fill(pending->stream());
    job_step();
    give_queue_group(pending->stream());
    if (pending->set_mode(queue_file_mode) != 0 || pending->finish() != 0 ||
        pending->publish(path) != 0) {
        report_unable(path);
        return -1;
    }
    pending->keep();
    job.add_file(path);
    job_step();
    return 0;
}

enum class Claim { ours, taken, refused };

// A job name is taken when someone holds its lock or its files exist: a
// counter that did not move (unwritable "sequence.seq", another instance)
// must not make us overwrite a job that is still waiting. A link in the
// place of a job file was planted there: refused (reported).
Claim claim_job(long number, JobClaim& job)
{
    const std::string dir = queue_directory();
    const std::string name = std::to_string(number);
    struct stat st;
    if (job.lock(dir, name) != 0 && ::lstat(lock_path(dir, name).c_str(), &st) == 0)
        return Claim::taken;
    for (const char* extension : {".txt", ".wrk"}) {
        const std::string path = dir + "/" + name + extension;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        job.release();
        if (!S_ISLNK(st.st_mode))
            return Claim::taken;
        report_unable(path);
        return Claim::refused;
    }
    return Claim::ours;
}

// Claims the first free job after number and moves number to it. 0, or -1
// when none could be had (reported).
int claim_free_job(long& number, JobClaim& job)
{
    Claim claim = claim_job(number, job);
    if (claim == Claim::taken) {
        // Among one more numbers than there are jobs one is free.
        const std::set<long> taken = job_numbers_in_queue();
        for (size_t tries = 0; claim == Claim::taken; ++tries) {
            number = following_number(number);
            if (tries > taken.size()) {
                report_unable(queue_directory() + "/" + std::to_string(number) + ".txt");
                return -1;
            }
            if (!taken.count(number))
                claim = claim_job(number, job);
        }
    }
    return claim == Claim::ours ? 0 : -1;
}

// The next number from the counter, under its lock, and the counter moved
// on to it. With job, the number is a free job's, claimed. -1 when none
// could be had (reported).
long take_number(JobClaim* job)
{
    CounterLock counter;
    if (!counter.usable())
        return -1;
    long value = counter_value();
    if (value < 0)
        return -1;
    long number = following_number(value);
    if (job && claim_free_job(number, *job) != 0)
        return -1;
    store_job_number(number);
    return number;
}

}  // namespace

long next_job_number()
{
    return take_number(nullptr);
}

void set_counter_wait_for_tests(std::optional<std::chrono::milliseconds> wait, std::function<void()> each_round)
{
    counter_wait_override = wait;
    counter_wait_hook = std::move(each_round);
}

void set_job_step_for_tests(std::function<void()> each_step)
{
    job_step_hook = std::move(each_step);
}

int queue_message(FileStream& message, RecipientList list)
{
    const std::string dir = queue_directory();
    const std::string sender = mail_settings.user_name.value_or("") + "@" + mail_settings.host_name.value_or("");

    for (Recipient* r = list; r; r = r->next) {
        if (r->queued)
            continue;
        message.rewind();

        JobClaim job;
        if (take_number(&job) < 0)
            return 1;

        const std::string text_path = dir + "/" + job.name() + ".txt";
        const std::string envelope_path = dir + "/" + job.name() + ".wrk";

        // The envelope is named last: with it the job is there, whole. Any
        // failure takes back what was named.
        const bool text_written = write_job_file(text_path, job, [&](FileStream& out) {
            for (int c; (c = message.get_char()) != FileStream::eof;)
                if (out.put_char(c) == FileStream::eof)
                    break;
        }) == 0;
        if (!text_written)
            return 1;

        std::vector<Recipient*> members{r};
        for (Recipient* o = r->next; o; o = o->next)
            if (!o->queued && o->host_part == r->host_part)
                members.push_back(o);
        const bool envelope_written = write_job_file(envelope_path, job, [&](FileStream& out) {
            out.print("%s\n%s\n", r->host_part.c_str(), sender.c_str());
            job_step();
            for (Recipient* m : members) {
                out.print("%s@%s\n", m->local_part.c_str(), m->host_part.c_str());
                job_step();
            }
        }) == 0;
        if (!envelope_written)
            return 1;
        job.keep();
        for (Recipient* m : members)
            ++m->queued;
    }
    return 0;
}
