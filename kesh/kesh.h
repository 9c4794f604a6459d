#pragma once
// The network program's stand-in: what it does to the spool directories.
//
//   main.cpp     the command table and dispatch
//   console.cpp  a window system that writes message boxes to standard error
//   deliver.cpp  deliver: append one message to a mailbox under its lock
//   run.cpp      run: take the jobs of the mail queue, deliver those for
//                this station into the spool, move the others to "sent/"
//   serve.cpp    serve: the link on the session bus, new-mail notices for
//                what is delivered into the spool, the queue run
//                (built with the Qt parts only)
//
// Each command takes the arguments after its name and returns the exit status.
// Whatever others named (mailboxes, hosts, advised items) is printed escaped.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

using Arguments = std::vector<std::string>;

int deliver_command(const Arguments& args);
// "run" makes one pass over the queue, "run -w SECONDS" one every SECONDS
// until it is stopped (SIGINT, SIGTERM, SIGHUP: after the pass under way).
int run_command(const Arguments& args);
// One pass: one line on standard output per job handled, why a job stays
// on standard error. EXIT_DONE, or EXIT_IO when a job stayed for a failure.
int run_queue_once();
// "serve" until it is stopped (SIGINT, SIGTERM, SIGHUP), running the queue
// every SECONDS of "-w" (5).
int serve_command(const Arguments& args);
// A wait of more than 0 and less than a million seconds.
bool parse_seconds(const std::string& text, double& seconds);

// A message as deliver appends it to a mailbox (CR LF line ends). Its
// "From " line, unless it has one, names sender, or when that is empty the
// address of its From header.
std::string mailbox_text(std::string_view raw, std::string_view sender = {});
// Takes the lock of mailbox name, waiting up to seconds while it is busy:
// EXIT_DONE, EXIT_BUSY or EXIT_IO (said on standard error).
int lock_mailbox_waiting(const std::string& spool, const std::string& name, double seconds);

// One message appended to a spool mailbox whose lock the caller holds. The
// file stays open until this goes, so that taking the message back cuts
// the file that was appended to, whatever its name leads to by then.
class MailboxAppend {
public:
    MailboxAppend() = default;
    ~MailboxAppend();
    MailboxAppend(MailboxAppend&& other) noexcept;
    MailboxAppend& operator=(MailboxAppend&&) = delete;
    MailboxAppend(const MailboxAppend&) = delete;

    // Appends text to mailbox name on a line of its own, synced. Only a
    // regular file is written, through no link but one of our own: false
    // after saying why, and nothing of it stays.
    bool append(const std::string& spool, const std::string& name, std::string_view text);
    // Takes the message back: the file cut to the size it had before.
    void take_back();

private:
    int fd_ = -1;
    off_t before_ = -1;
    std::string path_;
};

// Installs the console window system, so that the settings reader's
// messages reach standard error.
void use_console();

// Reads the configuration file; false after its message was shown.
bool load_settings();

// Exit statuses shared by the commands.
enum : int {
    EXIT_DONE = 0,
    EXIT_USAGE = 64,   // as sysexits' EX_USAGE
    EXIT_CONFIG = 78,  // EX_CONFIG
    EXIT_BUSY = 75,    // EX_TEMPFAIL: the lock stayed busy
    EXIT_IO = 74,      // EX_IOERR
    EXIT_UNAVAILABLE = 69,  // EX_UNAVAILABLE: no session bus
};
