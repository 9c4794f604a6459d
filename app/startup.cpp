#include "app/startup.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/options.h"
#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/dir_search.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/window_system.h"

namespace {
constexpr int error_box = MB_CANCEL | MB_ICONHAND;
constexpr const char* option_letters = "u:f:s:q";

// The mailbox read ahead: the thread, and what it found once it is joined.
struct ReadAhead {
    std::thread thread;
    MailSettings settings;
    ScannedMailboxPtr scan;
    std::mutex waiting;
    std::condition_variable claimed_or_late;
    bool claimed = false;  // start-up has come for it
};
ReadAhead ahead;

// How long a scan holds the lock for a start-up that has not come for it: a
// window system slow to start (a display far away) does not keep the
// network program from the mailbox; start-up then reads it itself.
constexpr std::chrono::milliseconds claim_wait {500};

void read_ahead(const std::string& settings_path)
{
    if (read_settings_quietly(settings_path, ahead.settings) != 0)
        return;
    const MailSettings& settings = ahead.settings;
    MailboxScanRequest request;
    request.spool_dir = *settings.spool_dir;
    request.mailbox_name = settings.user_name->substr(0, 8);
    request.mailbox_path = request.spool_dir + "/" + request.mailbox_name + ".txt";
    request.capacity = settings.capacity;
    ScannedMailboxPtr scan = scan_mailbox(request);
    std::unique_lock hold(ahead.waiting);
    if (scan && ahead.claimed_or_late.wait_for(hold, claim_wait, [] { return ahead.claimed; }))
        ahead.scan = std::move(scan);
}

// What was read ahead, once it is done: nullptr when nothing was.
ReadAhead* join_read_ahead()
{
    if (!ahead.thread.joinable())
        return nullptr;
    {
        std::lock_guard hold(ahead.waiting);
        ahead.claimed = true;
    }
    ahead.claimed_or_late.notify_all();
    ahead.thread.join();
    return &ahead;
}

}  // namespace

void begin_reading_ahead(int argc, char* argv[])
{
    (void)argv;
    // Options, a file named with -f, addresses to send to: start-up's own.
    if (argc != 1 || ahead.thread.joinable())
        return;
    // The environment is read here, on the main thread: the window system
    // may change it while the thread runs.
    const std::string path = settings_path();
    ahead.settings = MailSettings{};
    ahead.scan.reset();
    ahead.claimed = false;
    try {
        ahead.thread = std::thread(read_ahead, path);
    } catch (const std::system_error&) {
        return;
    }
    // A program that ends before start-up (the window system gave up, say),
    // or before its copy is written, lets go of the lock first.
    static const bool joined_at_exit = std::atexit([] {
        if (join_read_ahead())
            ahead.scan.reset();
        if (mailbox_state.working_copy.pending())
            close_working_copy();
    }) == 0;
    (void)joined_at_exit;
}

bool command_line_send_requested(int argc, char* argv[])
{
    const OptionParser saved = option_parser;
    option_parser = OptionParser{};
    while (parse_options(argc, argv, option_letters) != -1) {
    }
    const bool send = option_parser.next_index < argc;
    option_parser = saved;
    return send;
}

void start_up_without_window(int argc, char* argv[])
{
    // A send from a script or cron has no display and nobody to answer a box.
    static ConsoleWindowSystem console("tovik");
    set_window_system(&console);
    start_up(argc, argv);
    end_process(1);  // stopped before the send; the reason is on standard error
}

int start_up(int argc, char* argv[])
{
    // Let go on every way out that does not take it as the open.
    ScannedMailboxPtr scan;
    MailSettings scanned_with;
    if (ReadAhead* read = join_read_ahead()) {
        scan = std::move(read->scan);
        scanned_with = read->settings;
    }

    init_time_zone();

    if (read_settings() != 0)
        return -1;
    if (argc != 1 || !(scanned_with == mail_settings))
        scan.reset();

    MailboxState& mb = mailbox_state;
    mb.current_message = 1;
    mb.message_count = 0;

    for (const auto* dir : {&mail_settings.spool_dir, &mail_settings.queue_dir}) {
        if (probe_path(**dir) != 0) {
            show_message(STR_UNABLE_TO_ACCESS, error_box, (*dir)->c_str());
            return -1;
        }
    }

    mb.mailbox_name = mail_settings.user_name->substr(0, 8);

    const char* subject = nullptr;
    for (int c; (c = parse_options(argc, argv, option_letters)) != -1;) {
        switch (c) {
        case 'u':
            // The name becomes a file name in the spool (and of the
            // signature): it must stay a plain name there.
            mb.mailbox_name = std::string(option_parser.argument).substr(0, 8);
            if (!valid_mailbox_name(mb.mailbox_name)) {
                show_message(STR_NOT_A_MAILBOX_NAME, error_box, printable_text(option_parser.argument).c_str());
                mb.mailbox_name = mail_settings.user_name->substr(0, 8);
                return -1;
            }
            break;
        case 'f':
            mb.mailbox_path = option_parser.argument;
            ++mb.is_plain_file;
            break;
        case 's':
            subject = option_parser.argument;
            break;
        case 'q':
            ++raw_send;
            break;
        default:
            break;
        }
    }

    // Addresses on the command line: send one message and end.
    if (option_parser.next_index < argc)
        command_line_send(argc, argv, option_parser.next_index, subject);

    if (allocate_index() != 0)
        return -1;

    // The default path is formed even when -f named a file; the mailbox
    // path then still names that file.
    std::string default_path = *mail_settings.spool_dir + "/" + mb.mailbox_name + ".txt";
    if (!mb.is_plain_file)
        mb.mailbox_path = default_path;

    open_startup_mailbox(std::move(scan));
    return 0;
}
