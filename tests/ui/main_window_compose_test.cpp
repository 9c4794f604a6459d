// Writing mail in the main window: the draft and the question before it
// goes, Mail, Reply, Forward and Bounce, the addressing, and the line ends
// of what is queued.

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

#include <cstdlib>
#include <functional>
#include <optional>

#include "dialog_test_support.h"
#include "main_window_fixture.h"
#include "window_shown.h"
#include "settings/settings.h"
#include "mailbox/mailbox.h"
#include "outgoing/outgoing.h"
#include "platform/files.h"
#include "ui/main_window.h"
#include "platform/message_box.h"

// These tests type into the real editor and press the real keys, while script stands in for
// message boxes and dialogs: it hands out the answers queued in it and records what was asked.
// Compose opens a draft, addressing holds its recipients and subject, and Mail writes the job into
// the queue folder, where the tests read it back. Compose clears the addressing, so a test sets it
// after opening the draft and before Mail. In a fresh queue the first job is number 2.
TEST_F(MainWindowTest, AbortCurrentEmailAnsweredNoKeepsTheText)
{
    start_on_three_messages();
    press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(shown_child(), Child::view);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    // Kept to show later that the same editor is still there, not a new one filled with the same
    // text.
    QWidget* draft = main_window.message_view;

    script.box_answers = {MBID_NO};
    press(Qt::Key_H, Qt::ControlModifier);  // List
    EXPECT_EQ(script.box_ids(), std::vector<StringId>{STR_ABORT_CURRENT_EMAIL});
    EXPECT_EQ(script.boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(main_window.message_view, draft);
    EXPECT_EQ(view_text(), "Dear Bob");

    // Filled in only so that the clearing by Compose can be seen, even though the answer is No.
    addressing.to = "bob@near";
    script.box_answers = {MBID_NO};
    press(Qt::Key_C, Qt::ControlModifier);  // Compose, from inside the editor
    // The record was not cleared since List asked, so it holds that question and the one from
    // Compose.
    EXPECT_EQ(script.box_ids(), (std::vector<StringId>{STR_ABORT_CURRENT_EMAIL, STR_ABORT_CURRENT_EMAIL}));
    EXPECT_EQ(view_text(), "Dear Bob");
    EXPECT_FALSE(addressing.to) << "Compose clears the addressing before it asks";

    script.box_answers = {MBID_YES};
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(view_text(), "");
    // The new draft must start unmodified, or leaving it untouched would raise the question again.
    EXPECT_FALSE(main_window.message_view->document()->isModified());
}

// Enter on "Abort Current E-Mail?" presses No: the draft stays.
TEST_F(MainWindowTest, EnterOnAbortCurrentEmailKeepsTheDraft)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "Dear Bob");
    // A scripted answer would bypass the default button, so the real box has to be up to receive
    // Enter.
    show_real_boxes();
    with_modal_dialog([](QDialog& box) { QTest::keyClick(&box, Qt::Key_Return); },
                      [] {
                          dispatch_command(CMD_LIST);
                          return 0;
                      });
    EXPECT_EQ(shown_child(), Child::view);
    EXPECT_EQ(view_text(), "Dear Bob");
}

TEST_F(MainWindowTest, ComposeReplacesAnUneditedDraftWithoutAsking)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    // Kept for comparison only; the second Compose replaces this view, so the pointer must not be
    // followed after that.
    QWidget* first = main_window.message_view;
    press(Qt::Key_F2);
    EXPECT_TRUE(script.boxes.empty());
    ASSERT_NE(main_window.message_view, nullptr);
    EXPECT_NE(main_window.message_view, first);
}

// A Mail that queued nothing, or not every job, leaves the typed text
// where it was, still edited, with its addressing for another try.
TEST_F(MainWindowTest, MailThatIsNotQueuedKeepsTheDraft)
{
    // The first members set up the failure; boxes and beeps are what Mail must then show. An unset
    // to makes Mail open Address Mail, while a set one, even all blanks, goes straight on without
    // the dialog.
    struct Row {
        const char* name;
        std::optional<std::string> to;
        bool queue_refuses = false;
        bool no_temporary_file = false;
        std::vector<StringId> boxes = {};
        int beeps = 0;
    } rows[] = {
        {"Address Mail cancelled", std::nullopt},
        {"an unclosed quote", "\"ann@far", false, false, {}, 1},
        {"a To of blanks", "   ", false, false, {}, 1},
        {"no temporary file", "ann@far", false, true, {STR_UNABLE_TO_ALLOCATE_FILE}},
        {"the queue refuses the job", "ann@far", true, false, {STR_UNABLE_TO_ACCESS}},
    };
    start_on_three_messages();
    const auto queue_dir = mail_settings.queue_dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each pass leaves an edited draft behind, so Compose in the next pass asks and needs this
        // Yes. The first pass has no draft and asks nothing, which is why unused answers are
        // cleared afterwards.
        script.box_answers = {MBID_YES};  // the last row's draft goes
        press(Qt::Key_F2);
        script.box_answers.clear();
        // Compose may just have recorded its own question; clearing the records leaves only what
        // Mail does to be compared with the row.
        script.boxes.clear();
        script.dialogs.clear();
        script.beeps = 0;
        QTest::keyClicks(main_window.message_view, "Dear Bob");
        QWidget* draft = main_window.message_view;
        // This has to come after F2, since Compose would clear it.
        addressing.to = row.to;
        // The folder "gone" is never made, so the job cannot be written there. Other rows get the
        // original folder back.
        mail_settings.queue_dir = row.queue_refuses ? std::optional<std::string>(dir / "gone") : queue_dir;
        // TMPDIR names a missing folder only while Mail runs; it is unset right after the key
        // press so that later rows are not affected.
        if (row.no_temporary_file)
            ::setenv("TMPDIR", (dir / "no-such-dir").c_str(), 1);
        press(Qt::Key_Z, Qt::ControlModifier);
        ::unsetenv("TMPDIR");

        EXPECT_EQ(script.dialogs, row.to ? std::vector<DialogId>{} : std::vector<DialogId>{DLG_ADDRESS_MAIL});
        EXPECT_EQ(script.box_ids(), row.boxes);
        EXPECT_EQ(script.beeps, row.beeps);
        ASSERT_EQ(shown_child(), Child::view);
        EXPECT_EQ(main_window.message_view, draft);
        EXPECT_EQ(view_text(), "Dear Bob");
        EXPECT_TRUE(main_window.message_view->document()->isModified()) << "List still asks before it goes";
        EXPECT_EQ(addressing.to, row.to);
        EXPECT_EQ(enabled_of(view_items), (std::vector<CommandId>{CMD_REPLY, CMD_LIST, CMD_ADDRESS}));
    }
    mail_settings.queue_dir = queue_dir;
    // The first job queued would be 2.txt, so its absence shows that no row left a job behind.
    EXPECT_FALSE(file_exists(queue + "/2.txt"));
}

// Shift+Enter, a pasted separator, or one put in some other way: each
// line break the user makes goes out as a line end, and stands as a line
// of its own for quoting.
TEST_F(MainWindowTest, LineBreaksTheUserMakesAreLineEnds)
{
    // Pasting a separator splits the text into two blocks, but one inserted through the cursor
    // stays inside a single block. The export must give the same line end in both cases, so lines
    // differs between rows while the exported text does not.
    const struct {
        const char* name;
        std::function<void()> make_break;
        int lines;  // in the view
    } rows[] = {
        {"Shift+Enter", [] { QTest::keyClick(main_window.message_view, Qt::Key_Return, Qt::ShiftModifier); }, 2},
        {"a pasted line separator",
         [] {
             QGuiApplication::clipboard()->setText(QString(QChar::LineSeparator));
             main_window.message_view->paste();
         },
         2},
        {"a pasted paragraph separator",
         [] {
             QGuiApplication::clipboard()->setText(QString(QChar::ParagraphSeparator));
             main_window.message_view->paste();
         },
         2},
        {"a line separator put in otherwise",
         [] { main_window.message_view->textCursor().insertText(QString(QChar::LineSeparator)); }, 1},
    };
    start_on_three_messages();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script.box_answers = {MBID_YES};
        press(Qt::Key_F2);
        QTest::keyClicks(main_window.message_view, "one");
        row.make_break();
        QTest::keyClicks(main_window.message_view, "two");
        EXPECT_EQ(main_window.message_view->document()->blockCount(), row.lines);
        EXPECT_EQ(export_view_text(main_window.message_view), "one\r\ntwo");
    }
    // The view still holds the last row's draft, the one with the separator inside a block, so
    // this sends the hardest case through Mail as well.
    addressing.to = "ann@far";
    press(Qt::Key_Z, Qt::ControlModifier);
    const std::string message = read_file(queue + "/2.txt");
    // The first empty line ends the headers; adding 4 steps over its "\r\n\r\n" to the body.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), "one\r\ntwo");
}

// A lone CR, U+2028 or U+2029 in a mail is a character of its own in the
// view: Reply quotes its line once, and what is sent holds it as it was.
TEST_F(MainWindowTest, BreakCharactersOfAMailStayAsTheyAre)
{
    ::setenv("TZ", "GMT0", 1);
    configure();
    // The escapes are the UTF-8 bytes of U+2028 and U+2029. The literals are split after them
    // because d and f are hex digits and would otherwise be read as part of the escape.
    write_mailbox("From ann@far Mon Dec 21 10:36:55 1992\nFrom: ann@far\n\n"
                  "a\rb\nc\xE2\x80\xA8" "d\ne\xE2\x80\xA9" "f\n");
    start();
    open_line(0);
    // Two header lines, the empty line, three body lines and the empty block after the last line
    // end make 7. A break character taken as a line end would raise the count.
    EXPECT_EQ(main_window.message_view->document()->blockCount(), 7);
    // Each break character is shown as one visible sign: CR as U+240D, U+2028 as U+2424 and U+2029
    // as the pilcrow.
    EXPECT_EQ(view_text().substr(view_text().find("\n\n") + 2), "a\u240Db\nc\u2424d\ne\u00B6f\n");
    EXPECT_FALSE(main_window.message_view->document()->isModified());

    press(Qt::Key_R, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    const std::string message = read_file(queue + "/2.txt");
    // The signs shown in the view are turned back into the original bytes, and no quote mark
    // follows them, since each stands within its line.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4),
              "> From ann@far Mon Dec 21 10:36:55 1992\r\n> From: ann@far\r\n> \r\n"
              "> a\rb\r\n> c\xE2\x80\xA8" "d\r\n> e\xE2\x80\xA9" "f\r\n");
}

TEST_F(MainWindowTest, AddressItemFillsTheAddressingAndMailSendsToIt)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QTest::keyClicks(main_window.message_view, "hello");
    // This function plays the dialog: it checks which one was opened and the length limit of To,
    // then fills in the fields as a user would.
    script.dialog_answers.push_back([](DialogId id, DialogFields& f) {
        EXPECT_EQ(id, DLG_ADDRESS_MAIL);
        EXPECT_EQ(f.limit[CTL_AM_TO], 64);
        f.text[CTL_AM_TO] = "ann@far";
        f.text[CTL_AM_SUBJECT] = "Hi";
        return 1;
    });
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_ADDRESS_MAIL});
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_ADDRESS_MAIL}) << "the addressing had a To";
    std::string message = read_file(queue + "/2.txt");
    EXPECT_NE(message.find("To: ann@far\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Subject: Hi\r\n\r\nhello"), std::string::npos) << message;
    // The work file names the recipient's host, the sender and the recipient, one to a line:
    // ann@far gives "far" first.
    EXPECT_EQ(read_file(queue + "/2.wrk"), "far\r\nfred@mybox\r\nann@far\r\n");
    EXPECT_EQ(shown_child(), Child::list);
}

TEST_F(MainWindowTest, ReplyIsQuotedAndQueuedByteExact)
{
    ::setenv("TZ", "GMT0", 1);
    // The Date header is compared byte for byte, so both the clock and the time zone must be
    // fixed.
    set_time_for_tests(991731843);  // Tue, 05 Jun 2001 09:04:03 GMT
    start_on_three_messages();
    open_line(1);
    press(Qt::Key_R, Qt::ControlModifier);
    const std::string quoted =
        "> From bob@near Tue Dec 22 09:05:00 1992\n"
        "> From: bob@near (Bob)\n"
        "> Reply-To: <net@near>\n"
        "> Date: Tue, 22 Dec 92 09:05:00 GMT\n"
        "> Subject: Net meeting\n"
        "> \n"
        "> The net meets at eight.\n"
        "> Bring a radio.\n";
    EXPECT_EQ(view_text(), quoted);
    // The address comes from Reply-To, without its angle brackets, and not from bob@near in the
    // From line.
    EXPECT_EQ(addressing.to, "net@near");
    EXPECT_EQ(addressing.subject, "Re: Net meeting");

    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(script.dialogs.empty());
    EXPECT_EQ(read_file(queue + "/2.txt"),
              "Date: Tue, 05 Jun 01 09:04:03 GMT\r\n"
              "Message-Id: <1@mybox>\r\n"
              "From: fred@mybox\r\n"
              "To: net@near\r\n"
              "X-Mailer: Tovik V1.1a\r\n"
              "Subject: Re: Net meeting\r\n"
              "\r\n" +
                  crlf(quoted));
    EXPECT_EQ(read_file(queue + "/2.wrk"), "near\r\nfred@mybox\r\nnet@near\r\n");
    EXPECT_EQ(read_file(queue + "/sequence.seq"), "2");
    EXPECT_FALSE(file_exists(queue + "/2.lck"));
    EXPECT_EQ(shown_child(), Child::list);
    // A queued message clears its addressing, unlike a failed one, so the next draft does not
    // inherit the recipient.
    EXPECT_FALSE(addressing.to);
}

// Forward sends the stored message as the body of a new one; Bounce queues
// it as it stands. Both ask for the recipients in Forward/Bounce Mail.
TEST_F(MainWindowTest, ForwardAndBounceQueueTheCurrentMessage)
{
    // The order of the rows matters: the forward takes job number 2 and the bounce number 3.
    const struct {
        const char* name;
        int key;
        const char* job;          // the message file of the job
        const char* begins_with;  // its first bytes
    } rows[] = {
        {"Ctrl+F forwards", Qt::Key_F, "2.txt", "Date: "},
        {"Ctrl+B bounces", Qt::Key_B, "3.txt", "From bob@near Tue Dec 22 09:05:00 1992\r\n"},
    };
    start_on_three_messages();
    open_line(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script.dialogs.clear();
        script.dialog_answers.push_back(FakeWindowSystem::ok_with({{CTL_FB_TO, "dan@hill"}}));
        press(row.key, Qt::ControlModifier);
        EXPECT_EQ(script.dialogs, std::vector<DialogId>{DLG_FORWARD_BOUNCE});
        std::string job = read_file(queue + "/" + row.job);
        // rfind with position 0 matches only at the very start. A forward starts with new headers,
        // a bounce with the stored message's own From line.
        EXPECT_EQ(job.rfind(row.begins_with, 0), 0u) << job;
        EXPECT_NE(job.find("From bob@near Tue Dec 22 09:05:00 1992\r\nFrom: bob@near (Bob)\r\n"), std::string::npos);
        EXPECT_EQ(shown_child(), Child::view) << "the view stays";
    }
    script.dialog_answers.push_back(FakeWindowSystem::cancel());
    press(Qt::Key_F9);  // Bounce, cancelled
    // The number is still that of the bounce before, so a cancelled one uses up no job number.
    EXPECT_EQ(read_file(queue + "/sequence.seq"), "3");
}

TEST_F(MainWindowTest, WrappedLinesAreSentAsLinesOfTheirOwn)
{
    start_on_three_messages();
    press(Qt::Key_F2);
    QPlainTextEdit* view = main_window.message_view;
    // The typed line has 45 characters, so at about 20 columns it is sure to wrap.
    view->resize(20 * main_window.char_width + 40, view->height());  // about 20 columns
    settle();
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta";
    QTest::keyClicks(main_window.message_view, QString::fromStdString(words));
    QTest::keyClick(main_window.message_view, Qt::Key_Return);
    QTest::keyClicks(main_window.message_view, "end");

    // The text must be taken before Mail, which closes the view once the job is queued.
    std::string exported = export_view_text(main_window.message_view);
    ASSERT_NE(exported.find("\r\r\n"), std::string::npos) << "the long line wraps";
    // Taking out the wrap breaks gives back the typed line.
    std::string joined;
    // A wrap is exported as "\r\r\n" and a typed Enter as "\r\n". Skipping all three characters of
    // a wrap, two here and one by the loop, leaves the typed line end in place.
    for (size_t i = 0; i < exported.size(); ++i) {
        if (exported.compare(i, 3, "\r\r\n") == 0)
            i += 2;
        else
            joined += exported[i];
    }
    EXPECT_EQ(joined, words + "\r\nend");

    addressing.to = "ann@far";
    press(Qt::Key_Z, Qt::ControlModifier);
    std::string message = read_file(queue + "/2.txt");
    std::string body = message.substr(message.find("\r\n\r\n") + 4);
    std::string expected;  // every break of the editor is a line end
    // A CR before another CR or an LF is dropped, and each LF gets one CR put back, so "\r\r\n"
    // and "\r\n" both become "\r\n". The body must therefore break at the wraps too.
    for (size_t i = 0; i < exported.size(); ++i) {
        if (exported[i] == '\r' && i + 1 < exported.size() && (exported[i + 1] == '\r' || exported[i + 1] == '\n'))
            continue;
        if (exported[i] == '\n')
            expected += '\r';
        expected += exported[i];
    }
    EXPECT_EQ(body, expected);
}
