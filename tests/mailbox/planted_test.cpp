// What another member of the spool's group may plant in the place of the
// user's mailbox: a FIFO, a link to a device, a link to a file of the
// user's. The program neither waits on it nor writes through it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/mailbox_fixture.h"
#include "support/second_user.h"

namespace {

const std::string two_messages = "From a\n\none\nFrom b\n\ntwo\n";

class PlantedTest : public MailboxTest {
protected:
    std::string box() const { return spool + "/fred.txt"; }
    void plant_fifo() { ASSERT_EQ(::mkfifo(box().c_str(), 0660), 0); }
    void plant_link(const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), box().c_str()), 0); }
};

// Nothing waits on a FIFO nobody writes or reads /dev/zero for ever: such a
// mailbox is refused with a message, at the start and when it is chosen,
// for a spool mailbox and for a file named with -f alike.
TEST_F(PlantedTest, AMailboxThatIsNoPlainFileIsRefusedWithoutWaiting)
{
    struct Row {
        const char* name;
        std::function<void()> plant;
        bool plain_file;
    } rows[] = {
        {"a FIFO in the spool", [this] { plant_fifo(); }, false},
        {"a link to /dev/zero in the spool", [this] { plant_link("/dev/zero"); }, false},
        {"a FIFO named with -f", [this] { plant_fifo(); }, true},
        {"/dev/zero named with -f", [this] { plant_link("/dev/zero"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_all_records();
        ws.boxes.clear();
        std::filesystem::remove_all(dir / "spool");
        setup();
        row.plant();
        mailbox_state.is_plain_file = row.plain_file;
        try {
            open_startup_mailbox();
            ADD_FAILURE() << "no exit";
        } catch (const ProcessExited& e) {
            EXPECT_EQ(e.status, 1);
        }
        ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_NOT_A_MAILBOX_FILE});
        EXPECT_EQ(ws.boxes[0].text, box() + " is not a plain file: nothing read or written");
        EXPECT_FALSE(file_exists(spool + "/fred.lck"));
        EXPECT_FALSE(mailbox_open());
    }
}

// The same thing planted while the mailbox is open: new mail is not looked
// for in it, and the rewrite leaves it alone and the mailbox open, marks and
// all.
TEST_F(PlantedTest, AFifoPlantedWhileOpenIsNeitherReadNorWritten)
{
    setup();
    open_text(two_messages);
    mark_deleted(1);
    std::filesystem::remove(box());
    plant_fifo();
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_EQ(rewrite_mailbox(), -1);
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_NOT_A_MAILBOX_FILE});
    ASSERT_TRUE(mailbox_open());
    EXPECT_EQ(mailbox_state.index[1].flags, MSG_DELETED);
    struct stat st {};
    ASSERT_EQ(::lstat(box().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Another user links fred.txt to a file of fred's: reading it as fred's
// mailbox and rewriting it would leave that file holding only the mail.
// Such a link is refused with message 32, before or after the mailbox was
// opened; nothing of the file is read and nothing written.
TEST_F(PlantedTest, ALinkAnotherUserPlantedIsRefused)
{
    SecondUser mallory;
    SKIP_WITHOUT(mallory);
    const std::string notes = "my notes\nFrom the beginning\n\n" + two_messages;
    const std::string notes_path = dir.write("home/notes", crlf(notes));

    setup();
    plant_link(notes_path);
    ASSERT_TRUE(mallory.own(box()));
    EXPECT_EQ(open_mailbox(), -1);
    ASSERT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ACCESS});
    EXPECT_EQ(ws.boxes[0].text, "Unable to access " + box());
    EXPECT_FALSE(mailbox_open());

    // Planted once the mailbox is open.
    ws.boxes.clear();
    std::filesystem::remove(box());
    open_text(two_messages);
    display_message(1);
    mark_deleted(2);
    std::filesystem::remove(box());
    plant_link(notes_path);
    ASSERT_TRUE(mallory.own(box()));
    EXPECT_EQ(absorb_new_mail(), 0);
    EXPECT_EQ(rewrite_mailbox(), -1);
    EXPECT_EQ(ws.box_ids(), std::vector<StringId>{STR_UNABLE_TO_ACCESS});
    EXPECT_EQ(read_file(notes_path), crlf(notes));
    ASSERT_TRUE(mailbox_open());
    EXPECT_EQ(mailbox_state.message_count, 2);
    EXPECT_EQ(mailbox_state.index[2].flags, MSG_DELETED);
}

// A link of the user's own (or root's) is the user's choice: read and
// rewritten through, the link staying a link.
TEST_F(PlantedTest, ALinkOfTheUsersOwnIsFollowed)
{
    const std::string real = dir.write("home/inbox", crlf(two_messages));
    setup();
    plant_link(real);
    ASSERT_EQ(open_mailbox(), 0);
    ASSERT_EQ(mailbox_state.message_count, 2);
    mark_deleted(1);
    EXPECT_EQ(rewrite_mailbox(), 0);
    EXPECT_TRUE(ws.boxes.empty());
    EXPECT_EQ(read_file(real), crlf("From b\n\ntwo\n"));
    struct stat st {};
    ASSERT_EQ(::lstat(box().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
