// What the Mail Queue and Re-Address dialogs do to the queue directory.

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "settings/settings.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"
#include "queue/queue.h"

ReAddressState readdress_state;

namespace {

std::string queue_directory()
{
    return mail_settings.queue_dir.value_or("");
}

void report_unable(const std::string& path)
{
    show_message(STR_UNABLE_TO_ACCESS, MB_CANCEL | MB_ICONHAND, path.c_str());
}

// A whole line without its line end, not a piece of 255 characters: the
// file is written back from what is read, and a long line read in two would
// come back as two. False at the end of the file.
bool read_whole_line(FileStream& in, std::string& line)
{
    line.clear();
    char piece[256];
    bool any = false;
    while (size_t n = in.get_piece(piece, sizeof piece)) {
        any = true;
        line.append(piece, n);
        if (line.back() == '\n')
            break;
    }
    cut_line_end(line);
    return any;
}

int read_envelope(const std::string& path, Envelope& envelope)
{
    auto in = open_queue_file(path);
    if (!in)
        return -1;
    envelope = {};
    std::string line;
    for (int n = 0; read_whole_line(*in, line); ++n) {
        if (n == 0)
            envelope.host = line;
        else if (n == 1)
            envelope.sender = line;
        else
            envelope.recipients.push_back(line);
    }
    const bool failed = in->error();
    in->close();
    return failed ? -1 : 0;
}

bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// A text that holds a line end would break the envelope into other lines.
std::string one_line(std::string text)
{
    cut_line_end(text);
    return text;
}

}  // namespace

bool job_button_states(int32_t job, JobButtonStates& states)
{
    if (job == 0)
        return false;
    const bool locked = job_locked(std::to_string(job));
    states.unlock = locked;
    states.readdress = !locked;
    return true;
}

int kill_queued_job(int32_t job)
{
    if (job == 0)
        return 0;
    kill_job(std::to_string(job));
    return 1;
}

int unlock_queued_job(int32_t job)
{
    if (job == 0)
        return 0;
    // Whoever holds it: the user asked.
    ::unlink(lock_path(queue_directory(), std::to_string(job)).c_str());
    return 1;
}

int readdress_queued_job(int32_t job, const std::function<int()>& run_dialog)
{
    if (job == 0)
        return 0;
    const std::string dir = queue_directory();
    const std::string name = std::to_string(job);
    // Taken after the list was filled: the network program is sending it,
    // and neither its envelope nor its lock is ours to touch.
    if (create_lock(dir, name) != 0) {
        if (errno == EEXIST) {
            show_message(STR_JOB_BEING_SENT, MB_OK | MB_INFORMATION, name.c_str());
            return 1;
        }
        report_unable(lock_path(dir, name));
        return 0;
    }
    readdress_state = {};
    readdress_state.job = job;
    readdress_state.envelope_path = job_file_path(name, ".wrk");
    if (read_envelope(readdress_state.envelope_path, readdress_state.envelope) != 0)
        report_unable(readdress_state.envelope_path);
    else
        run_dialog();
    readdress_state = {};
    remove_lock(dir, name);
    return 0;
}

int write_readdressed_envelope(const Envelope& edited)
{
    const std::string host = one_line(edited.host);
    const std::string sender = one_line(edited.sender);
    std::vector<std::string> recipients;
    for (const std::string& r : edited.recipients)
        if (!blank(one_line(r)))
            recipients.push_back(one_line(r));
    // An envelope without a host, a sender or anyone to send to is no job.
    if (blank(host) || blank(sender) || recipients.empty()) {
        window_system().beep();
        return 1;
    }

    const std::string& path = readdress_state.envelope_path;
    auto out = PendingFile::beside(path);
    if (!out) {
        report_unable(path);
        return -1;
    }
    out->stream().print("%s\n%s\n", host.c_str(), sender.c_str());
    for (const std::string& r : recipients)
        out->stream().print("%s\n", r.c_str());
    struct stat st;
    const mode_t mode = ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : PendingFile::default_mode();
    if (out->commit(path, mode) != 0) {
        report_unable(path);
        return -1;
    }
    readdress_state.envelope = {host, sender, recipients};
    return 0;
}
