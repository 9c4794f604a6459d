// The mailbox read ahead while the window system starts: taken as start-up's
// open only when start-up names the same mailbox with the same settings;
// otherwise let go, and start-up shows what it shows without it, in order.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "app/startup.h"
#include "mailbox/mailbox.h"
#include "support/core_test.h"

namespace {

bool wait_until(const std::function<bool()>& done, int deadline_ms)
{
    for (int waited = 0; waited < deadline_ms; ++waited) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class ReadAheadTest : public CoreTest {
public:
    using CoreTest::dir;
    using CoreTest::spool;
    using CoreTest::write_config;

protected:
    // begin_reading_ahead and start_up with the words after the program
    // name, between() run in between; start_up's result, or 100 + status.
    int start(std::vector<std::string> words, const std::function<void()>& between)
    {
        words.insert(words.begin(), "tovik");
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());
        begin_reading_ahead(argc, argv.data());
        between();
        try {
            return start_up(argc, argv.data());
        } catch (const ProcessExited& e) {
            return 100 + e.status;
        }
    }
public:
    std::string config(const std::string& host) const
    {
        return "smtp " + spool + "\nmqueue " + queue + "\nhost " + host + "\nuser fred\n";
    }
};

}  // namespace

TEST_F(ReadAheadTest, TheScanIsTheOpenOnlyWhenStartUpNamesWhatItRead)
{
    const std::string two = crlf("From a\nSubject: one\n\n1\nFrom b\nStatus: R\nSubject: two\n\n2\n");
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::function<void(ReadAheadTest&)> arrange;  // before the read-ahead
        std::function<void(ReadAheadTest&)> between;  // while it runs
        int result;
        std::vector<StringId> boxes;
        bool from_scan;    // listed from the scan, the copy still to be written
        bool lock_stays;   // another's
        int messages;
    } rows[] = {
        {"no arguments", {}, [](ReadAheadTest&) {}, [](ReadAheadTest&) {}, 0, {}, true, false, 2},
        {"other settings read by start-up", {}, [](ReadAheadTest&) {},
         [](ReadAheadTest& t) {
             // Once the scan holds the lock it has read the settings: a
             // thread slow to start would read these.
             EXPECT_TRUE(wait_until([&] { return file_exists(t.spool + "/fred.lck"); }, 5000));
             t.write_config(t.config("otherbox"));
         },
         0, {}, false, false, 2},
        {"settings start-up cannot read", {}, [](ReadAheadTest&) {},
         [](ReadAheadTest& t) { ::setenv("TWRC", (t.dir / "gone.rc").c_str(), 1); }, -1,
         {STR_CANNOT_OPEN_SETTINGS}, false, false, 0},
        {"the network program delivering", {}, [](ReadAheadTest& t) { t.dir.write("spool/fred.lck", ""); },
         [](ReadAheadTest&) {}, 101, {STR_MAIL_FILE_BUSY}, false, true, 0},
        {"a lock left by a killed program", {},
         [](ReadAheadTest& t) { leave_lock_of_ended_process(t.spool, "fred"); }, [](ReadAheadTest&) {}, 0,
         {STR_STALE_LOCK_TAKEN_OVER}, false, false, 2},
        {"an index too large", {},
         [](ReadAheadTest& t) { t.write_config(t.config("mybox") + "maxlet 5460\n"); }, [](ReadAheadTest&) {}, -1,
         {STR_UNABLE_TO_ALLOCATE_ROOM}, false, false, 0},
        {"start-up late", {}, [](ReadAheadTest&) {},
         [](ReadAheadTest& t) {
             // The scan lets go of the lock by itself.
             EXPECT_TRUE(wait_until([&] { return file_exists(t.spool + "/fred.lck"); }, 5000));
             EXPECT_TRUE(wait_until([&] { return !file_exists(t.spool + "/fred.lck"); }, 5000));
         },
         0, {}, false, false, 2},
        {"an option", {"-u", "fred"}, [](ReadAheadTest&) {}, [](ReadAheadTest&) {}, 0, {}, false, false, 2},
        {"a file named", {"-f", "FILE"}, [](ReadAheadTest&) {}, [](ReadAheadTest&) {}, 0, {}, false, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset_all_records();
        ws.boxes.clear();
        ws.box_answers.clear();
        ws.list_drawn_work.clear();
        ws.list_lines.clear();
        ws.hold_list_drawn = true;
        spool = dir.mkdir("spool");
        queue = dir.mkdir("mqueue");
        ::unlink((spool + "/fred.lck").c_str());
        write_config(config("mybox"));
        dir.write("spool/fred.txt", two);
        std::vector<std::string> words = row.words;
        for (std::string& w : words)
            if (w == "FILE")
                w = spool + "/fred.txt";
        row.arrange(*this);

        EXPECT_EQ(start(words, [&] { row.between(*this); }), row.result);
        EXPECT_EQ(ws.box_ids(), row.boxes);
        EXPECT_EQ(mailbox_state.working_copy.pending(), row.from_scan);
        EXPECT_EQ(file_exists(spool + "/fred.lck"), row.from_scan || row.lock_stays);
        ws.draw_list();
        EXPECT_FALSE(mailbox_state.working_copy.pending());
        EXPECT_EQ(file_exists(spool + "/fred.lck"), row.lock_stays);
        EXPECT_EQ(mailbox_state.message_count, row.messages);
        EXPECT_EQ(ws.list_lines.size(), static_cast<size_t>(row.messages));
    }
}
