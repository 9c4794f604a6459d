// The programs as a script or cron starts them: no display, nobody to answer
// a box, limits on the files they write.

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/core_test.h"
#include "support/demo_tree.h"
#include "support/program_run.h"
#include "support/vnc_keyboard.h"

namespace {

class ProgramTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        demo = dir / "demo";
        ASSERT_TRUE(make_demo_tree(demo));
        mqueue = demo + "/spool/mqueue";
    }

    // tovik with args, started without any display.
    ProgramResult tovik(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {})
    {
        ProgramRun run;
        run.args = {TOVIK_PATH};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        run.set_env = {{"TWRC", demo + "/tw.rc"}};
        run.set_env.insert(run.set_env.end(), env.begin(), env.end());
        run.file_size_limit = file_size_limit;
        return run_program(run);
    }

    // kesh with args, on the demo tree.
    ProgramResult kesh(std::vector<std::string> args, std::string input = {})
    {
        ProgramRun run;
        run.args = {KESH_PATH};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.input = std::move(input);
        run.set_env = {{"TWRC", demo + "/tw.rc"}};
        return run_program(run);
    }

    std::set<std::string> queue_names() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(mqueue))
            names.insert(e.path().filename().string());
        return names;
    }

    std::string demo;
    std::string mqueue;
    std::optional<rlim_t> file_size_limit;
};

TEST_F(ProgramTest, CommandLineSendNeedsNoDisplay)
{
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    } rows[] = {
        {"no platform named", {}},
        {"the X platform named", {{"QT_QPA_PLATFORM", "xcb"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(mqueue);
        std::filesystem::create_directory(mqueue);
        ProgramResult r = tovik({"-s", "Hello", "bob@far"}, row.env);
        EXPECT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(queue_names(), (std::set<std::string>{"2.txt", "2.wrk", "sequence.seq"}));
        EXPECT_NE(read_file(mqueue + "/2.txt").find("Subject: Hello\r\n"), std::string::npos);
        EXPECT_EQ(read_file(mqueue + "/2.wrk"), "far\r\ndemo@tovik.demo\r\nbob@far\r\n");
    }
}

// --help and --version answer on standard output without a display and
// without the configuration (TWRC names no file here).
TEST_F(ProgramTest, HelpAndVersionNeedNeitherDisplayNorConfiguration)
{
    std::filesystem::remove(demo + "/tw.rc");
    ProgramResult version = tovik({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Tovik 1.1a\n");
    EXPECT_EQ(version.error, "");
    ProgramResult help = tovik({"-q", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: tovik ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos);
    EXPECT_EQ(help.error, "");
    EXPECT_EQ(queue_names(), std::set<std::string>{});
}

// The window needs a display: without one the program says so in a line
// and ends with status 1, where the window system had aborted it.
TEST_F(ProgramTest, TheWindowWithoutADisplaySaysSo)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-u", "ann"}}) {
        SCOPED_TRACE(args.size());
        ProgramResult r = tovik(args);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.error.find("no display"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("-s"), std::string::npos) << "names the send that needs none";
        EXPECT_EQ(queue_names(), std::set<std::string>{}) << "nothing queued";
    }
}

// Every failure reaches standard error and the status, and no box waits for
// an answer that never comes.
TEST_F(ProgramTest, CommandLineSendThatFailsSaysSoAndEndsWithStatus1)
{
    struct Row {
        const char* name;
        std::string breakage;  // what is done to the demo tree
        std::optional<rlim_t> file_size_limit;
        std::string first_line;  // of standard error
        std::vector<std::pair<std::string, std::string>> env;
    } rows[] = {
        {"the message does not fit (ulimit -f)", "", 100, "tovik: Unable to allocate file\n", {}},
        {"the queue directory is missing", "queue", std::nullopt,
         "tovik: Unable to access " + mqueue + "\n", {}},
        {"the same where boxes could be shown", "queue", std::nullopt,
         "tovik: Unable to access " + mqueue + "\n", {{"QT_QPA_PLATFORM", "offscreen"}}},
        {"the configuration file is missing", "config", std::nullopt,
         "tovik: Cannot open '" + demo + "/tw.rc', check your installation\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(make_demo_tree(demo));
        if (row.breakage == "queue")
            std::filesystem::remove_all(mqueue);
        if (row.breakage == "config")
            std::filesystem::remove(demo + "/tw.rc");
        file_size_limit = row.file_size_limit;

        ProgramResult r = tovik({"-s", "Hello", "bob@far"}, row.env);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error.substr(0, r.error.find('\n') + 1), row.first_line);
        if (std::filesystem::exists(mqueue)) {
            for (const std::string& name : queue_names())
                EXPECT_EQ(name, "sequence.seq");  // nothing half-queued, no lock left
        }
    }
}

// The session ends the window program (a logout, a hangup, Ctrl+C in its
// terminal): it closes as Exit does but asks nothing, so the deletion is
// written back, and the draft it would have asked about goes to
// dead.letter in the home directory. A logout sends SIGTERM and SIGHUP at
// once: with a box open, holding the closing back, that is still one end.
TEST_F(ProgramTest, EndedBySignalKeepsTheMarksAndTheDraft)
{
    const std::string mailbox = demo + "/spool/mail/demo.txt";
    const std::string home = dir / "home";
    // The VNC platform keeps its screen buffers to the end of the process;
    // a sanitizer build would take them for our leaks.
    const std::string suppressions = dir.write("lsan.supp", "leak:libqvnc.so\n");
    const struct {
        std::vector<int> signals;
        bool box_open;  // Abort Current E-Mail?, asked by List
    } rows[] = {
        {{SIGTERM}, false},
        {{SIGHUP}, false},
        {{SIGINT}, false},
        {{SIGTERM, SIGHUP}, true},
    };
    for (const auto& row : rows) {
        const int signal = row.signals.back();
        SCOPED_TRACE(std::string(strsignal(row.signals.front())) + (row.box_open ? ", a box open" : ""));
        ASSERT_TRUE(make_demo_tree(demo));
        std::filesystem::remove_all(home);
        std::filesystem::create_directory(home);
        const int port = free_local_port();
        ASSERT_GT(port, 0);
        ProgramRun run;
        run.args = {TOVIK_PATH};
        run.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        run.set_env = {{"TWRC", demo + "/tw.rc"},
                       {"HOME", home},
                       {"QT_QPA_PLATFORM", "vnc:size=160x120:port=" + std::to_string(port)},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"},
                       {"LSAN_OPTIONS", "suppressions=" + suppressions}};
        BackgroundProgram tovik(run);
        ASSERT_TRUE(tovik.started());

        VncKeyboard keys;
        ASSERT_TRUE(keys.connect(port, 30000));
        ASSERT_TRUE(keys.settle());
        ASSERT_TRUE(keys.control('d') && keys.settle());  // the first unread message
        ASSERT_TRUE(keys.control('c') && keys.settle());  // Compose
        ASSERT_TRUE(keys.type("From the hill\nsecond line") && keys.settle());
        if (row.box_open) {
            ASSERT_TRUE(keys.control('h') && keys.settle());
        }

        for (size_t i = 0; i + 1 < row.signals.size(); ++i)
            ::kill(tovik.pid(), row.signals[i]);
        EXPECT_EQ(tovik.stop(signal), 0);
        const std::string after = read_file(mailbox);
        EXPECT_EQ(after.find("Subject: Net meeting tonight"), std::string::npos) << "the deletion was written";
        EXPECT_NE(after.find("Subject: Welcome to Tovik"), std::string::npos);
        EXPECT_NE(after.find("Subject: Antenna parts"), std::string::npos);

        const std::string letter = read_file(home + "/dead.letter");
        EXPECT_TRUE(letter.starts_with("From demo ")) << letter;
        EXPECT_EQ(letter.substr(letter.find('\n') + 1), "\r\n>From the hill\r\nsecond line\r\n\r\n");
        struct stat status {};
        ASSERT_EQ(::stat((home + "/dead.letter").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

// Many scripts sending at once while a long queue waits: each message gets
// a job of its own and a Message-Id of its own, and no waiting job is touched.
TEST_F(ProgramTest, ConcurrentSendsEachGetTheirOwnNumbers)
{
    constexpr int sends = 200;
    constexpr int waiting = 1100;
    for (int n = 1; n <= waiting; ++n) {
        dir.write("demo/spool/mqueue/" + std::to_string(n) + ".txt", "old");
        dir.write("demo/spool/mqueue/" + std::to_string(n) + ".wrk", "old");
    }
    dir.write("demo/spool/mqueue/sequence.seq", "5");  // behind the waiting jobs

    std::vector<ProgramResult> results(sends);
    std::vector<std::thread> senders;
    for (int i = 0; i < sends; ++i)
        senders.emplace_back([&, i] { results[i] = tovik({"-s", "n" + std::to_string(i), "u" + std::to_string(i) + "@far"}); });
    for (auto& t : senders)
        t.join();
    for (int i = 0; i < sends; ++i) {
        EXPECT_EQ(results[i].status, 0) << "send " << i << ": " << results[i].error;
        EXPECT_EQ(results[i].error, "") << "send " << i;
    }

    std::set<std::string> message_ids;
    std::map<std::string, int> recipients;  // envelope recipient -> jobs
    int new_jobs = 0;
    for (const std::string& name : queue_names()) {
        const bool text = name.ends_with(".txt");
        if (!text && !name.ends_with(".wrk")) {
            EXPECT_EQ(name, "sequence.seq");  // no lock and no temporary file left
            continue;
        }
        const int number = std::stoi(name);
        const std::string bytes = read_file(mqueue + "/" + name);
        if (number <= waiting) {
            EXPECT_EQ(bytes, "old") << name;
            continue;
        }
        if (!text) {
            recipients[bytes.substr(bytes.rfind("\r\n", bytes.size() - 3) + 2)]++;
            continue;
        }
        ++new_jobs;
        EXPECT_TRUE(file_exists(mqueue + "/" + std::to_string(number) + ".wrk")) << name;
        const size_t at = bytes.find("Message-Id: <");
        ASSERT_NE(at, std::string::npos) << name;
        message_ids.insert(bytes.substr(at, bytes.find('>', at) - at));
    }
    EXPECT_EQ(new_jobs, sends);
    EXPECT_EQ(message_ids.size(), static_cast<size_t>(sends));
    EXPECT_EQ(recipients.size(), static_cast<size_t>(sends));
    for (const auto& [address, jobs] : recipients)
        EXPECT_EQ(jobs, 1) << address;

    // The record file holds every copy, each whole.
    const std::string record = read_file(demo + "/record");
    int copies = 0;
    for (size_t at = 0; (at = record.find("From u", at)) != std::string::npos; ++at)
        copies += at == 0 || record[at - 1] == '\n';
    EXPECT_EQ(copies, sends);
}

// What the program queues the network stand-in takes: mail for this station
// into its mailboxes, byte for byte as kesh deliver puts it there, the rest
// into sent/; a job someone else holds stays, and passes running at once
// take each job once.
TEST_F(ProgramTest, KeshRunTakesWhatTheProgramQueued)
{
    const std::string mail = demo + "/spool/mail";
    const std::string before = read_file(mail + "/demo.txt");
    ASSERT_EQ(tovik({"-s", "Loop", "demo@tovik.demo", "bob@far"}).status, 0);
    std::string local, remote;
    for (const std::string& name : queue_names()) {
        if (!name.ends_with(".wrk"))
            continue;
        const std::string bytes = read_file(mqueue + "/" + name);
        (bytes.starts_with("tovik.demo\r\n") ? local : remote) = name.substr(0, name.size() - 4);
    }
    ASSERT_NE(local, "");
    ASSERT_NE(remote, "");
    const std::string local_text = read_file(mqueue + "/" + local + ".txt");
    const std::string remote_text = read_file(mqueue + "/" + remote + ".txt");
    const std::string remote_envelope = read_file(mqueue + "/" + remote + ".wrk");
    EXPECT_EQ(remote_envelope, "far\r\ndemo@tovik.demo\r\nbob@far\r\n");

    // Jobs for ann, whose "From " line names the envelope's sender; the host
    // is matched whatever its case.
    constexpr int for_ann = 30;
    for (int n = 1000; n < 1000 + for_ann; ++n) {
        dir.write("demo/spool/mqueue/" + std::to_string(n) + ".txt", "From: Someone <someone@else>\r\n\r\nhi\r\n");
        dir.write("demo/spool/mqueue/" + std::to_string(n) + ".wrk", "Tovik.Demo\nsender@far\nann@tovik.demo\n");
    }
    // A job the network program is working on.
    dir.write("demo/spool/mqueue/90.txt", "held");
    dir.write("demo/spool/mqueue/90.wrk", "tovik.demo\r\nx@far\r\ndemo@tovik.demo\r\n");
    dir.write("demo/spool/mqueue/90.lck", "");

    constexpr int passes = 6;
    std::vector<ProgramResult> results(passes);
    std::vector<std::thread> runners;
    for (int i = 0; i < passes; ++i)
        runners.emplace_back([&, i] { results[i] = kesh({"run"}); });
    for (auto& t : runners)
        t.join();
    std::string handled;
    for (const ProgramResult& r : results) {
        EXPECT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(r.error, "");
        handled += r.output;
    }
    EXPECT_EQ(occurrences(handled, "job " + local + ": delivered to demo\n"), 1u) << handled;
    EXPECT_EQ(occurrences(handled, "job " + remote + ": for far, moved to " + demo + "/spool/sent/" + remote + "\n"), 1u)
        << handled;
    EXPECT_EQ(occurrences(handled, ": delivered to ann\n"), static_cast<size_t>(for_ann));
    EXPECT_EQ(occurrences(handled, "\n"), static_cast<size_t>(for_ann + 2));

    // The message as kesh deliver appends it, after a "From " line of its own.
    ASSERT_EQ(kesh({"deliver", "compare"}, local_text).status, 0);
    auto after_first_line = [](const std::string& text) { return text.substr(text.find("\r\n") + 2); };
    const std::string mailbox = read_file(mail + "/demo.txt");
    ASSERT_EQ(mailbox.substr(0, before.size()), before);
    const std::string delivered = mailbox.substr(before.size());
    EXPECT_TRUE(delivered.starts_with("From demo@tovik.demo ")) << delivered;
    EXPECT_TRUE(after_first_line(delivered).starts_with(local_text));
    EXPECT_EQ(after_first_line(delivered), after_first_line(read_file(mail + "/compare.txt")));

    const std::string ann = read_file(mail + "/ann.txt");
    EXPECT_EQ(occurrences(ann, "From sender@far "), static_cast<size_t>(for_ann));
    EXPECT_EQ(occurrences(ann, "\r\nhi\r\n\r\n"), static_cast<size_t>(for_ann));

    EXPECT_EQ(read_file(demo + "/spool/sent/" + remote + ".txt"), remote_text);
    EXPECT_EQ(read_file(demo + "/spool/sent/" + remote + ".wrk"), remote_envelope);
    EXPECT_EQ(queue_names(), (std::set<std::string>{"90.lck", "90.txt", "90.wrk", "sequence.seq"}));
    EXPECT_EQ(read_file(mqueue + "/90.lck"), "");
}

// The demo script run again: a fresh start drops what the last run left
// (queued jobs, mail delivered, saved mail), without it everything stays;
// and only a demo tree it made for that path is ever removed.
class DemoSpoolTest : public ProgramTest {
protected:
    ProgramResult make_spool(std::vector<std::string> args)
    {
        ProgramRun run;
        run.args = {std::string(TOVIK_SOURCE_DIR) + "/scripts/make-demo-spool.sh"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        return run_program(run);
    }
};

TEST_F(DemoSpoolTest, FreshStartDropsTheLastRunAndPlainStartKeepsIt)
{
    const std::string mailbox = demo + "/spool/mail/demo.txt";
    const std::string first_mailbox = read_file(mailbox);
    ASSERT_NE(first_mailbox, "");
    ASSERT_EQ(tovik({"-s", "Old", "bob@far"}).status, 0);
    ASSERT_EQ(kesh({"deliver", "demo"}, "Subject: Late\r\n\r\nagain\r\n").status, 0);
    dir.write("demo/mbox", "saved\r\n");
    dir.write("demo/spool/sent/7.txt", "gone out\r\n");
    const std::string edited_mailbox = read_file(mailbox);
    ASSERT_NE(edited_mailbox, first_mailbox);

    ProgramResult kept = make_spool({demo});
    ASSERT_EQ(kept.status, 0) << kept.error;
    EXPECT_EQ(read_file(mailbox), edited_mailbox);
    EXPECT_EQ(queue_names(), (std::set<std::string>{"2.txt", "2.wrk", "sequence.seq"}));
    EXPECT_TRUE(file_exists(demo + "/mbox"));

    ProgramResult fresh = make_spool({"--fresh", demo + "/"});
    ASSERT_EQ(fresh.status, 0) << fresh.error;
    EXPECT_EQ(fresh.output, demo + "/tw.rc\n");
    EXPECT_EQ(read_file(mailbox), first_mailbox);
    EXPECT_EQ(queue_names(), std::set<std::string>{});
    EXPECT_FALSE(file_exists(demo + "/mbox"));
    EXPECT_FALSE(file_exists(demo + "/spool/sent"));
    // The tree works as the first one did: the job counter starts again.
    ASSERT_EQ(tovik({"-s", "New", "bob@far"}).status, 0);
    EXPECT_EQ(queue_names(), (std::set<std::string>{"2.txt", "2.wrk", "sequence.seq"}));

    const std::string absent = dir / "first-run";
    ASSERT_EQ(make_spool({"--fresh", absent}).status, 0);
    EXPECT_EQ(read_file(absent + "/spool/mail/demo.txt"), first_mailbox);
}

TEST_F(DemoSpoolTest, FreshStartRemovesNothingButADemoTreeMadeForThatPath)
{
    struct Row {
        const char* name;
        std::string config;  // written as tw.rc; "" for none
        bool plain_file;     // the path is a file, not a directory
    } rows[] = {
        {"no configuration", "", false},
        {"someone's own configuration", "host gw\r\nuser fred\r\n", false},
        {"a demo configuration made for another path", read_file(demo + "/tw.rc"), false},
        {"demo header, other spool", "# Tovik demo configuration\r\nsmtp /var/spool/kesh/mail\r\n", false},
        {"a file", "", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string target = dir / ("other" + std::to_string(n++));
        if (row.plain_file) {
            dir.write(target.substr(dir.path().size() + 1), "mine\n");
        } else {
            dir.write(target.substr(dir.path().size() + 1) + "/keep.txt", "mine\n");
            if (!row.config.empty())
                dir.write(target.substr(dir.path().size() + 1) + "/tw.rc", row.config);
        }
        ProgramResult r = make_spool({"--fresh", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.error.find("not a demo tree made here; not removing it"), std::string::npos) << r.error;
        EXPECT_EQ(read_file(row.plain_file ? target : target + "/keep.txt"), "mine\n");
        if (!row.plain_file) {
            EXPECT_EQ(read_file(target + "/tw.rc"), row.config);
            EXPECT_FALSE(file_exists(target + "/spool"));
        }
    }
}

}  // namespace
