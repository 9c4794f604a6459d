// serve: the network program's side of the link, on the session bus. It
// answers every initiate for "Hadro" (or for any application) on "MAIL"
// with a conversation window of its own, keeps each conversation's advised
// items, posts a data message naming the mailbox to each conversation
// advised on it once mail has been delivered into it, and runs the queue.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "settings/settings.h"
#include "dbus/dbus.h"
#include "kesh/kesh.h"
#include "platform/dde.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace {

constexpr double default_queue_seconds = 5;

struct Conversation {
    int number = 0;
    DdeWindow partner;
    std::set<std::string> items;
};

struct Server {
    std::string spool;
    std::map<std::string, Conversation> conversations;  // by our window's path
    int made = 0;
    // Mailboxes written into in place since their last notice. A delivery
    // appends in place under the mailbox lock; the reader's rewrite puts a
    // new file in place with a rename, which is no delivery.
    std::set<std::string> written;
};

Server server;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

void announce(const std::string& mailbox)
{
    for (auto& [path, conversation] : server.conversations) {
        if (!conversation.items.count(mailbox))
            continue;
        dde_transport().post(conversation.partner, path, DdePost::data, make_dde_data(mailbox, 0, DDEFMT_TEXT));
        say("data %d %s", conversation.number, printable_text(mailbox).c_str());
    }
}

// Once the writer has let go of the mailbox, its mail can be read whole.
void announce_when_unlocked(const std::string& mailbox)
{
    if (!server.written.count(mailbox) || ::access(lock_path(server.spool, mailbox).c_str(), F_OK) == 0)
        return;
    server.written.erase(mailbox);
    announce(mailbox);
}

void spool_event(const inotify_event& event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        for (const auto& [path, conversation] : server.conversations)
            server.written.insert(conversation.items.begin(), conversation.items.end());
        for (const std::string& mailbox : std::set<std::string>(server.written))
            announce_when_unlocked(mailbox);
        return;
    }
    if (event.len == 0)
        return;
    const std::string name = event.name;
    if (ends_with(name, ".txt")) {
        const std::string mailbox = name.substr(0, name.size() - 4);
        if (event.mask & IN_MODIFY)
            server.written.insert(mailbox);
        if (event.mask & IN_CLOSE_WRITE)
            announce_when_unlocked(mailbox);
    } else if (ends_with(name, ".lck") && (event.mask & (IN_DELETE | IN_MOVED_FROM))) {
        // The lock is named by the first 8 characters, like the mailbox.
        announce_when_unlocked(name.substr(0, name.size() - 4));
    }
}

void read_spool_events(int fd)
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            spool_event(*event);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

class ServerReceiver final : public DdeReceiver {
public:
    void initiate(const DdeWindow& from, const std::string& app, const std::string& topic) override
    {
        if (from.connection == dde_transport().own_connection() || topic != "MAIL" ||
            (!app.empty() && app != "Hadro"))
            return;
        // One conversation per partner window (a new initiate replaces the
        // one before) and a bound on them all: a flood grows nothing.
        std::erase_if(server.conversations, [&](const auto& entry) { return entry.second.partner == from; });
        if (server.conversations.size() >= DDE_CONVERSATION_LIMIT)
            return;
        const std::string path = dde_conversation_path(++server.made);
        server.conversations[path] = Conversation{server.made, from, {}};
        dde_transport().respond(from, path, "Hadro", "MAIL");
        say("conversation %d %s %s", server.made, from.connection.c_str(), from.path.c_str());
    }

    void initiate_ack(std::string_view, const DdeWindow&, const std::string&, const std::string&) override {}

    void posted(std::string_view to_path, DdePost what, const DdeWindow& from,
                const std::vector<uint8_t>& bytes) override
    {
        auto it = server.conversations.find(std::string(to_path));
        if (it == server.conversations.end() || it->second.partner != from)
            return;  // ended, or not its partner: nothing may bounce
        Conversation& conversation = it->second;
        if (what == DdePost::terminate) {
            dde_transport().post(from, it->first, DdePost::terminate);
            say("ended %d", conversation.number);
            server.conversations.erase(it);
            return;
        }
        std::optional<DdeRecord> record = read_dde_data(bytes);
        if (!record || what == DdePost::data)
            return;
        if (what == DdePost::advise)
            conversation.items.insert(record->item);
        else
            conversation.items.erase(record->item);
        say("%s %d %s", what == DdePost::advise ? "advise" : "unadvise", conversation.number,
            printable_text(record->item).c_str());
    }

    void connection_gone(const std::string& connection) override
    {
        for (auto it = server.conversations.begin(); it != server.conversations.end();) {
            if (it->second.partner.connection == connection) {
                say("ended %d", it->second.number);
                it = server.conversations.erase(it);
            } else {
                ++it;
            }
        }
    }
};

void end_conversations()
{
    for (const auto& [path, conversation] : server.conversations) {
        dde_transport().post(conversation.partner, path, DdePost::terminate);
        say("ended %d", conversation.number);
    }
    server.conversations.clear();
    dde_transport().flush();
}

}  // namespace

int serve_command(const Arguments& args)
{
    double queue_seconds = default_queue_seconds;
    if (args.size() == 2 && args[0] == "-w") {
        if (!parse_seconds(args[1], queue_seconds)) {
            std::fprintf(stderr, "kesh: bad wait '%s'\n", args[1].c_str());
            return EXIT_USAGE;
        }
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: kesh serve [-w SECONDS]\n");
        return EXIT_USAGE;
    }
    if (!load_settings())
        return EXIT_CONFIG;
    server = Server{};
    server.spool = mail_settings.spool_dir.value_or("/spool/mail");

    // Stopping is an event like any other: the signals are read from a
    // descriptor, in every thread of the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, s);
    int stop_fd = -1;
    if (::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0 ||
        (stop_fd = ::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
        std::fprintf(stderr, "kesh: cannot take signals: %s\n", std::strerror(errno));
        return EXIT_IO;
    }
    const int spool_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (spool_fd < 0 ||
        ::inotify_add_watch(spool_fd, server.spool.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        std::fprintf(stderr, "kesh: cannot watch %s: %s\n", server.spool.c_str(), std::strerror(errno));
        return EXIT_IO;
    }

    static int argc = 1;
    static char name[] = "kesh";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ServerReceiver receiver;
    std::unique_ptr<DdeTransport> bus = open_dbus_transport(receiver);
    if (!bus) {
        std::fprintf(stderr, "kesh: no session bus\n");
        return EXIT_UNAVAILABLE;
    }
    set_dde_transport(bus.get());
    say("serving %s on %s", server.spool.c_str(), bus->own_connection().c_str());

    QSocketNotifier spool_notifier(spool_fd, QSocketNotifier::Read);
    QObject::connect(&spool_notifier, &QSocketNotifier::activated, [spool_fd] { read_spool_events(spool_fd); });
    QSocketNotifier stop_notifier(stop_fd, QSocketNotifier::Read);
    QObject::connect(&stop_notifier, &QSocketNotifier::activated, [stop_fd] {
        signalfd_siginfo info;
        while (::read(stop_fd, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });

    // The queue is run as "kesh run -w" runs it; what it delivers is
    // announced like any other delivery.
    QTimer queue_timer;
    QObject::connect(&queue_timer, &QTimer::timeout, [] { run_queue_once(); });
    queue_timer.start(static_cast<int>(queue_seconds * 1000));
    run_queue_once();

    app.exec();
    end_conversations();
    set_dde_transport(nullptr);
    bus.reset();
    ::close(spool_fd);
    ::close(stop_fd);
    return EXIT_DONE;
}
