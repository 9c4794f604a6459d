// The network stand-in's queue runner: what it takes, what it leaves, and
// that a job it cannot deliver whole stays as it was.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/kesh_support.h"
#include "outgoing/outgoing.h"
#include "platform/pending_file.h"
#include "support/mailbox_fixture.h"
#include "platform/message_box.h"
#include "queue/queue.h"
#include "support/second_user.h"

namespace {

const std::string job_message = "From: fred@mybox\r\nSubject: s\r\n\r\nbody\r\n";

class KeshRunTest : public MailboxTest {
protected:
    void SetUp() override
    {
        MailboxTest::SetUp();
        setup();
    }

    void job(const std::string& name, const std::string& envelope, const std::string& text = job_message)
    {
        dir.write("mqueue/" + name + ".txt", text);
        dir.write("mqueue/" + name + ".wrk", envelope);
    }
    std::string sent() const { return directory_of(queue) + "/sent"; }
};

TEST_F(KeshRunTest, AJobThatCannotBeDeliveredWholeStays)
{
    struct Row {
        const char* name;
        std::string envelope;
        std::string breakage;  // "ann.txt is a directory"
        std::string why;       // on standard error
    } rows[] = {
        {"a recipient's name would leave the spool", "mybox\r\nx@far\r\nfred@mybox\r\n../etc@mybox\r\n", "",
         "no mailbox for recipient '../etc@mybox'"},
        {"an envelope without recipients", "mybox\r\nx@far\r\n", "", "no recipients"},
        {"the second mailbox cannot be written: the first is cut back", "mybox\r\nx@far\r\nfred@mybox\r\nzed@mybox\r\n",
         "zed", "mailbox zed could not be written"},
        {"the second mailbox stays locked", "mybox\r\nx@far\r\nfred@mybox\r\nzed@mybox\r\n", "zed.lck",
         "mailbox zed could not be locked"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(spool);
        std::filesystem::create_directory(spool);
        dir.write("spool/fred.txt", "From old\r\n\r\nold\r\n");
        if (row.breakage == "zed")
            dir.mkdir("spool/zed.txt");
        if (row.breakage == "zed.lck")
            dir.write("spool/zed.lck", "");
        job("5", row.envelope);

        ProgramResult r = run_kesh_program({"run"});
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(r.error.find("kesh: job 5 stays in the queue: " + row.why + "\n"), std::string::npos) << r.error;
        EXPECT_EQ(read_file(spool + "/fred.txt"), "From old\r\n\r\nold\r\n");
        EXPECT_EQ(read_file(queue + "/5.wrk"), row.envelope);
        EXPECT_EQ(read_file(queue + "/5.txt"), job_message);
        EXPECT_FALSE(file_exists(queue + "/5.lck"));
        EXPECT_FALSE(file_exists(spool + "/fred.lck"));
    }
}

// An envelope that names no one to send to, or was cut short, is not sent
// anywhere, local or not: the job stays for the user to see.
TEST_F(KeshRunTest, AnEnvelopeThatIsNoJobStays)
{
    struct Row {
        const char* name;
        std::string envelope;
        std::string why;
    } rows[] = {
        {"no recipient line", "far\r\nfred@mybox\r\n", "no recipients"},
        {"a blank recipient line only", "far\r\nfred@mybox\r\n\r\n", "no recipients"},
        {"the host line alone", "far\r\n", "no sender"},
        {"empty", "", "no destination host"},
        {"an empty host line", "\r\nfred@mybox\r\nbob@far\r\n", "no destination host"},
        {"an empty sender line", "far\r\n\r\nbob@far\r\n", "no sender"},
        {"the last recipient cut short", "far\r\nfred@mybox\r\nbob@f", "envelope cut short"},
        {"cut short, for this station", "mybox\r\nx@far\r\nfred@my", "envelope cut short"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(sent());
        dir.write("spool/fred.txt", "From old\r\n\r\nold\r\n");
        job("5", row.envelope);

        ProgramResult r = run_kesh_program({"run"});
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(r.error.find("kesh: job 5 stays in the queue: " + row.why), std::string::npos) << r.error;
        EXPECT_EQ(read_file(queue + "/5.wrk"), row.envelope);
        EXPECT_EQ(read_file(queue + "/5.txt"), job_message);
        EXPECT_FALSE(file_exists(queue + "/5.lck"));
        EXPECT_FALSE(file_exists(sent()));
        EXPECT_EQ(read_file(spool + "/fred.txt"), "From old\r\n\r\nold\r\n");
    }
}

// A runner that passes every few seconds (kesh serve, kesh run -w) says why
// a job stays once for each reason, not at every pass.
TEST_F(KeshRunTest, ARepeatingRunnerSaysOnceWhyAJobStays)
{
    const std::string errors = dir / "errors";
    ProgramRun run;
    run.args = {"/bin/sh", "-c", std::string("exec ") + KESH_PATH + " run -w 0.02 2>" + errors};
    BackgroundProgram runner(run);
    ASSERT_TRUE(runner.started());
    auto wait_for = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i)
            ::usleep(5000);
        return done();
    };
    // Each later job sent shows that a pass went over job 5 again.
    auto pass_over = [&](const std::string& number) {
        job(number, "far\r\nfred@mybox\r\nbob@far\r\n");
        return wait_for([&] { return file_exists(sent() + "/" + number + ".wrk"); });
    };
    job("5", "far\r\nfred@mybox\r\n");
    ASSERT_TRUE(pass_over("6"));
    ASSERT_TRUE(pass_over("7"));
    dir.write("mqueue/5.wrk", "far\r\n");
    ASSERT_TRUE(pass_over("8"));
    ASSERT_TRUE(pass_over("9"));
    runner.stop(SIGINT);
    EXPECT_EQ(read_file(errors), "kesh: job 5 stays in the queue: no recipients\n"
                                 "kesh: job 5 stays in the queue: no sender\n");
}

TEST_F(KeshRunTest, OnlyWholeJobsNamedAsJobsAreTaken)
{
    job("012", "far\r\nfred@mybox\r\nbob@far\r\n");
    job("13", "far\r\nfred@mybox\r\nbob@far\r\n");
    std::filesystem::rename(queue + "/13.wrk", queue + "/13.WRK");
    dir.write("mqueue/14.wrk", "far\r\nfred@mybox\r\nbob@far\r\n");  // its message is still being written
    dir.write("mqueue/15.txt", job_message);
    std::filesystem::create_symlink(queue + "/15.txt", queue + "/15.wrk");
    const std::vector<std::string> before = directory_entries(queue);

    ProgramResult r = run_kesh_program({"run"});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(directory_entries(queue), before);
    EXPECT_FALSE(file_exists(sent()));
}

TEST_F(KeshRunTest, SentJobsNeverReplaceOnesSentBefore)
{
    dir.write("sent/5.txt", "earlier");
    dir.write("sent/5.1.wrk", "earlier");
    job("5", "far\r\nfred@mybox\r\nbob@far\r\n");
    ProgramResult r = run_kesh_program({"run"});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, "job 5: for far, moved to " + sent() + "/5.2\n");
    EXPECT_EQ(read_file(sent() + "/5.txt"), "earlier");
    EXPECT_EQ(read_file(sent() + "/5.2.txt"), job_message);
    EXPECT_EQ(read_file(sent() + "/5.2.wrk"), "far\r\nfred@mybox\r\nbob@far\r\n");
    EXPECT_EQ(directory_entries(queue), std::vector<std::string>{});
}

// Killed while it writes a job, the program leaves the job locked; the user
// sees it so in the listing and unlocks it, and the runner takes it. At
// every step the writing could stop, what they find must be whole.
TEST_F(KeshRunTest, AJobCutShortByACrashIsNeverSent)
{
    const std::string old_mail = "From old\r\n\r\nold\r\n";
    const std::string message = "From: fred@mybox\nSubject: s\n\nbody\n";
    const std::string stored = crlf(message);
    const std::map<int32_t, std::set<std::string>> whole_recipients = {{1, {"bob@far", "sue@far"}},
                                                                       {2, {"fred@mybox"}}};
    const std::string whole_far = "far\r\nfred@mybox\r\nbob@far\r\nsue@far\r\n";
    bool finished = false;
    for (int stop = 1; !finished; ++stop) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop));
        ASSERT_LT(stop, 50) << "the writing never finished";
        std::filesystem::remove_all(queue);
        std::filesystem::remove_all(sent());
        std::filesystem::create_directory(queue);
        dir.write("spool/fred.txt", old_mail);

        const pid_t child = ::fork();
        if (child == 0) {
            int steps = 0;
            set_job_step_for_tests([&] {
                if (++steps == stop)
                    ::raise(SIGKILL);
            });
            RecipientList list = nullptr;
            add_recipient(&list, "sue", "far");
            add_recipient(&list, "fred", "mybox");
            add_recipient(&list, "bob", "far");
            auto text = FileStream::open_temporary();
            text->write(message);
            ::_exit(queue_message(*text, list));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        if (finished)
            EXPECT_EQ(WEXITSTATUS(status), 0);
        else
            ASSERT_EQ(WTERMSIG(status), SIGKILL);

        std::vector<QueueListItem> items;
        list_queue_jobs(items);
        std::map<int32_t, std::set<std::string>> listed;
        std::set<int32_t> summaries;
        for (const QueueListItem& item : items)
            if (!summaries.insert(item.job).second)
                listed[item.job].insert(item.text);
        for (int32_t job : summaries)
            EXPECT_EQ(listed[job], whole_recipients.at(job)) << "job " << job;
        for (int32_t job : summaries)
            unlock_queued_job(job);

        ProgramResult r = run_kesh_program({"run"});
        EXPECT_EQ(r.status, 0) << r.error;
        for (const std::string& name : directory_entries(sent())) {
            SCOPED_TRACE(name);
            EXPECT_EQ(read_file(sent() + "/" + name), name.ends_with(".txt") ? stored : whole_far);
        }
        const std::string mail = read_file(spool + "/fred.txt");
        if (mail != old_mail) {
            EXPECT_TRUE(mail.starts_with(old_mail));
            EXPECT_NE(mail.find("\r\n" + stored), std::string::npos) << mail;
        }
        if (finished) {
            EXPECT_EQ(directory_entries(sent()), (std::vector<std::string>{"1.txt", "1.wrk"}));
            EXPECT_NE(mail, old_mail);
        }
    }
}

// kesh run as root delivers a job for root: a link in root's mailbox's place
// planted by another user must not carry the message into a file of root's.
TEST_F(KeshRunTest, AJobForALinkAnotherUserPlantedStays)
{
    SecondUser mallory;
    SKIP_WITHOUT(mallory);
    const std::string script = dir.write("script", "#!/bin/sh\ntrue\n");
    const std::string link = spool + "/root.txt";
    ASSERT_EQ(::symlink(script.c_str(), link.c_str()), 0);
    ASSERT_TRUE(mallory.own(link));
    job("5", "mybox\r\nx@far\r\nfred@mybox\r\nroot@mybox\r\n");
    dir.write("spool/fred.txt", "From old\r\n\r\nold\r\n");

    ProgramResult r = run_kesh_program({"run"});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.error.find("kesh: " + link + " is a link another user made: nothing delivered\n"), std::string::npos)
        << r.error;
    EXPECT_NE(r.error.find("kesh: job 5 stays in the queue: mailbox root could not be written\n"), std::string::npos)
        << r.error;
    EXPECT_EQ(read_file(script), "#!/bin/sh\ntrue\n");
    EXPECT_EQ(read_file(spool + "/fred.txt"), "From old\r\n\r\nold\r\n");
    EXPECT_TRUE(file_exists(queue + "/5.wrk"));
}

// The first recipient's mailbox has its message when a later one fails, and
// meanwhile another user has put a link to a file of root's in its place:
// taking the message back must cut the file that was appended to, not the
// one the name now leads to. A FIFO as the later mailbox used to hold kesh
// in its open for as long as the planter liked.
TEST_F(KeshRunTest, TakingADeliveryBackCutsTheFileAppendedTo)
{
    SecondUser mallory;
    SKIP_WITHOUT(mallory);
    const std::string before = "From old\r\n\r\nold\r\n";
    const std::string ann = dir.write("spool/ann.txt", before);
    const std::string precious = dir.write("precious", std::string(4000, 'p'));
    const std::string fifo = spool + "/zed.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(mallory.own(fifo));
    job("5", "mybox\r\nx@far\r\nann@mybox\r\nzed@mybox\r\n");

    ProgramResult r;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        r = run_kesh_program({"run"});
        ended = true;
    });
    // Once ann's mailbox has grown, kesh is at the FIFO (or past it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(ann).size() == before.size() && !ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::filesystem::rename(ann, dir / "ann-appended");
    ::symlink(precious.c_str(), ann.c_str());
    mallory.own(ann);
    // The planter reads the FIFO until kesh is done with it.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char chunk[4096];
    while (reader >= 0 && std::chrono::steady_clock::now() < deadline) {
        if (::read(reader, chunk, sizeof chunk) == 0 && !file_exists(spool + "/zed.lck"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reader >= 0)
        ::close(reader);
    runner.join();

    EXPECT_EQ(r.status, 74) << r.error;
    EXPECT_EQ(read_file(precious), std::string(4000, 'p'));
    EXPECT_EQ(read_file(dir / "ann-appended"), before);
    EXPECT_TRUE(file_exists(queue + "/5.wrk"));
}

// A recipient whose name holds escape sequences makes no spool file, and
// what kesh says about it and about a host of that kind stays escaped.
TEST_F(KeshRunTest, ControlCharactersReachNeitherFileNamesNorTheTerminal)
{
    const std::string evil = "\x1b]0;pwn\x07\x1b[2J";
    job("5", "mybox\r\nx@far\r\n" + evil + "@mybox\r\n");
    job("6", evil + "far\r\nfred@mybox\r\nbob@" + evil + "far\r\n");
    ProgramResult r = run_kesh_program({"run"});
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(spool_entries(), std::vector<std::string>{});
    EXPECT_NE(r.error.find("kesh: job 5 stays in the queue: no mailbox for recipient '" + printable_text(evil) +
                           "@mybox'\n"),
              std::string::npos)
        << r.error;
    EXPECT_EQ(r.output, "job 6: for " + printable_text(evil) + "far, moved to " + sent() + "/6\n");
    EXPECT_EQ((r.output + r.error).find('\x1b'), std::string::npos);
}

TEST_F(KeshRunTest, RejectsBadUse)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", "-w"}, {"run", "-w", "0"}, {"run", "-w", "nan"}, {"run", "-w", "1x"}, {"run", "now"}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run_kesh(args), 64);
    }
}

}  // namespace
