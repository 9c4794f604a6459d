// Copies left by an interrupted rewrite over the mailbox file (complete, or
// of its end): named to the user when their mailbox opens, once each, and
// never removed or restored.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/mailbox_fixture.h"

namespace {

class SavedCopiesTest : public PrivateTmpMailboxTest {
protected:
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : ws.boxes)
            texts.push_back(box.string_id == STR_SAVED_COPY_KEPT || box.string_id == STR_SAVED_END_KEPT
                                ? box.text
                                : "another box: " + box.text);
        return texts;
    }
    static std::string notice(const std::string& mailbox, const std::string& copy)
    {
        return "A complete copy of " + mailbox + " from an interrupted rewrite is kept in " + copy;
    }
    static std::string end_notice(const std::string& mailbox, const std::string& copy)
    {
        return "The end of " + mailbox + " from an interrupted rewrite is kept in " + copy;
    }
};

TEST_F(SavedCopiesTest, OpenNamesOnlyCompleteCopiesOfThatMailboxThatAreOurs)
{
    enum class Kind { file, link, foreign };
    struct Case {
        const char* name;
        const char* file;  // under the test's tree; nullptr: nothing left over
        Kind kind;
        bool named;
        bool end = false;  // a copy of the mailbox's end
    } cases[] = {
        {"the end beside the mailbox", "spool/.tovik-saved-end-fred.txt-", Kind::file, true, true},
        {"the end in the temporary directory", "tmp/tovik-saved-end-fred.txt-", Kind::file, true, true},
        {"the end of another mailbox", "spool/.tovik-saved-end-ann.txt-", Kind::file, false},
        {"nothing left over", nullptr, Kind::file, false},
        {"beside the mailbox", "spool/.tovik-saved-fred.txt-", Kind::file, true},
        {"in the temporary directory", "tmp/tovik-saved-fred.txt-", Kind::file, true},
        {"another mailbox's", "spool/.tovik-saved-ann.txt-", Kind::file, false},
        {"of a mailbox named fred.txt-x", "spool/.tovik-saved-fred.txt-x-", Kind::file, false},
        {"still being written", "spool/.tovik-fred.txt-", Kind::file, false},
        {"not hidden beside the mailbox", "spool/tovik-saved-fred.txt-", Kind::file, false},
        {"a symbolic link", "spool/.tovik-saved-fred.txt-", Kind::link, false},
        {"another user's", "spool/.tovik-saved-fred.txt-", Kind::foreign, false},
    };
    setup();
    write_mailbox("From a\n\n1\n");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::foreign && ::geteuid() != 0)
            continue;  // only root can give a file away
        std::string path;
        if (c.file) {
            // A unique part of its own: each copy is named once a run.
            path = dir / (c.file + std::string("Case0") + std::to_string(n++));
            if (c.kind == Kind::link)
                ASSERT_EQ(::symlink(mailbox_path().c_str(), path.c_str()), 0);
            else
                dir.write(path.substr(dir.path().size() + 1), "From a\r\n\r\n1\r\n");
            if (c.kind == Kind::foreign) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
        }
        ws.boxes.clear();
        open_startup_mailbox();
        const std::string named = c.end ? end_notice(mailbox_path(), path) : notice(mailbox_path(), path);
        EXPECT_EQ(box_texts(), c.named ? std::vector<std::string>{named} : std::vector<std::string>{});
        if (c.file) {
            struct stat st {};
            EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "left where it is";
            ::unlink(path.c_str());
        }
    }
}

TEST_F(SavedCopiesTest, NamedOnceAndLeftThroughRewritesAndSwitches)
{
    setup();
    const std::string text = "From a\r\n\r\n1\r\n";
    const std::string fred_copy = dir.write("spool/.tovik-saved-fred.txt-Ab3xY9", text);
    const std::string ann_copy = dir.write("tmp/tovik-saved-ann.txt-Ab3xY9", text);
    write_mailbox("From a\n\n1\nFrom b\n\n2\n");
    open_startup_mailbox();
    EXPECT_EQ(box_texts(), std::vector<std::string>{notice(spool + "/fred.txt", fred_copy)});
    EXPECT_EQ(ws.boxes[0].style, MB_OK | MB_WARNING);

    // A successful rewrite removes only its own copy, never one found.
    ws.boxes.clear();
    mark_deleted(1);
    EXPECT_EQ(reload_mailbox(), 0);
    EXPECT_EQ(mailbox_bytes(), crlf("From b\n\n2\n"));
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    // ann has no mailbox file (yet): her copy may be all there is.
    EXPECT_EQ(switch_mailbox("ann"), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{notice(spool + "/ann.txt", ann_copy)});
    ws.boxes.clear();
    EXPECT_EQ(switch_mailbox("fred"), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    EXPECT_EQ(read_file(fred_copy), text);
    EXPECT_EQ(read_file(ann_copy), text);
}

}  // namespace
