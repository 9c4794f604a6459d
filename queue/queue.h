#pragma once
// The network program's mail queue directory: the job files the program
// writes and the listing that shows and edits them.
//
//   queue_job.cpp    next_job_number, queue_message ("sequence.seq" under
//                    "sequence.lck", one job of lock, message and envelope
//                    file per host)
//   queue_list.cpp   scan_files, list_queue_jobs, kill_job, job file names
//   mail_queue.cpp   what the Mail Queue and Re-Address dialogs do to the
//                    queue: lock states, Kill, Unlock, the envelope edited
//                    under the job's lock
//
// Every file here is opened without following a link and created only when
// nothing is in its place: a link planted in the queue is refused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stream.h"

// One recipient of an outgoing message, a node of the list aliases build.
struct Recipient {
    Recipient* next = nullptr;
    std::string local_part;
    std::string host_part;
    int queued = 0;  // written into a job: skipped from then on
};
using RecipientList = Recipient*;

// The number for a new job, stepped on in "sequence.seq" under the lock
// "sequence.lck". When the counter cannot be read it starts above the
// highest job in the queue. -1 when the lock stayed busy or the counter is
// a link (reported).
long next_job_number();
// Tests: how long a busy counter lock is waited for (nullopt: as usual),
// and what runs in place of the pause between tries.
void set_counter_wait_for_tests(std::optional<std::chrono::milliseconds> wait, std::function<void()> each_round);
// One job per destination host for every recipient not yet queued. 0 when
// all were written, 1 when a job failed (reported).
int queue_message(FileStream& message, RecipientList list);
// Tests: what runs at each step of writing a job (after the message, after
// each envelope line, after each file is whole), to stop there.
void set_job_step_for_tests(std::function<void()> each_step);

// --- The listing ------------------------------------------------------------

// One directory scan for the whole process: first starts a scan of the
// plain files matching pattern (a path whose last part may hold "*" and
// "?", matched ignoring case), next goes on with it. name receives the
// found name lower-cased, or "" once no more match (the scan is then
// closed); on_disk, when given, the name as the directory spells it.
// Always 0. Hidden names and links are never found.
enum class ScanStep { first, next };
int scan_files(const std::string& pattern, ScanStep step, std::string& name, std::string* on_disk = nullptr);

// A line of the queue listing and the job it belongs to (0: none).
struct QueueListItem {
    std::string text;
    int32_t job = 0;
};

// The job number a job's name stands for: the name read as a decimal
// number, only when it is one the way a job number is written ("%ld"
// without sign or leading zero); 0 otherwise, so that no command on a
// line of "012" or "12a" reaches the files of job 12.
int32_t job_number_of(const std::string& job_text);

// Appends the listing of the whole queue to destination: for each job
// (ascending job number, names that are not numbers last) a summary line
// and then one line per recipient, each carrying the job's number; past
// max_listed_recipients of a job one line "... and N more" stands for the
// rest, so that a huge envelope costs the list no more than a long one. An
// envelope that cannot be opened is reported (message 32) and passed over.
inline constexpr int max_listed_recipients = 100;
void list_queue_jobs(std::vector<QueueListItem>& destination);

// The path of a job's file with extension (".wrk", ".txt") in the queue
// directory: the name in lower case, or when that is missing a name that
// differs only in case.
std::string job_file_path(const std::string& job_text, const char* extension);
// A file of the queue opened for reading as text, never through a link;
// nullptr with errno for anything but a plain file.
std::unique_ptr<FileStream> open_queue_file(const std::string& path);
// True when the job's lock file exists.
bool job_locked(const std::string& job_text);

// Removes the job's files: a lock of someone else is removed only after
// message 242 was answered Yes; otherwise the job is locked for the removal
// so that the network program does not start on it meanwhile.
void kill_job(const std::string& job_text);

// --- The Mail Queue and Re-Address dialogs --------------------------------------

// What the Mail Queue dialog's buttons allow for the selected job.
struct JobButtonStates {
    bool unlock = false;
    bool readdress = false;
};
// The states after job was selected; false (states untouched) for job 0.
bool job_button_states(int32_t job, JobButtonStates& states);

// Kill and Unlock: 1 when the job list is to be filled again, 0 when
// nothing was done (job 0).
int kill_queued_job(int32_t job);
int unlock_queued_job(int32_t job);

// An envelope as the Re-Address dialog shows and writes it.
struct Envelope {
    std::string host;
    std::string sender;
    std::vector<std::string> recipients;
};

// The Re-Address dialog's record: one dialog at a time.
struct ReAddressState {
    int32_t job = 0;
    std::string envelope_path;
    Envelope envelope;  // as read on opening
};
extern ReAddressState readdress_state;

// ReAddress: takes the job's lock, reads its envelope into readdress_state,
// runs the dialog (run_dialog, which may call write_readdressed_envelope)
// and removes the lock again. A job that has become locked meanwhile is not
// opened: the user is told it is being sent, and the result is 1 (fill the
// list again). An envelope that cannot be read is reported (message 32) and
// the dialog does not open. 0 otherwise.
int readdress_queued_job(int32_t job, const std::function<int()>& run_dialog);

// Ok of the Re-Address dialog: the envelope replaces the job's ".wrk" whole
// (a file beside it, synced, renamed over it). Empty recipients are left
// out. 0 when written; 1 when refused with a beep because the host, the
// sender or every recipient is empty; -1 when it could not be written
// (message 32; the old file stays as it was).
int write_readdressed_envelope(const Envelope& edited);
