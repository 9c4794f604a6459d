// Print and Printer Setup in the main window: the job properties chosen in
// the dialog, the read mark, one job at a time while the window goes on
// answering, and a box whenever nothing could be printed.

#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <cups/cups.h>

#include <cstdlib>

#include "dialog_test_support.h"
#include "main_window_fixture.h"
#include "mailbox/mailbox.h"
#include "settings/settings.h"
#include "print_support.h"
#include "support/gate.h"
#include "support/map_profile.h"
#include "ui/main_window.h"
#include "ui/summary_list.h"
#include "ui/print.h"

namespace {

constexpr const char* printer_name = "Laser in the shack";
constexpr const char* description = "file:///dev/null;Generic PDF Printer;kesh_test;";

class PrintTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // No spooler: Qt knows no printer, so only a printer chosen in the
        // set-up as a file takes a job.
        ::setenv("CUPS_SERVER", (dir / "no-spooler.sock").c_str(), 1);
        cupsSetServer(nullptr);  // this thread takes the server named now
        profile.set_default_printer(printer_name, description);
        set_system_profile(&profile);
    }

    void TearDown() override
    {
        painting.release();
        wait_for_print_job();
        settle();
        set_print_line_hook(nullptr);
        set_print_dialog_runner(nullptr);
        set_system_profile(nullptr);
        reset_printer_data();
        MainWindowTest::TearDown();
    }

    // Printer Setup, where the user chooses to print to the file pdf.
    void choose_output_file(const std::string& pdf, QPageLayout::Orientation orientation = QPageLayout::Portrait)
    {
        set_print_dialog_runner([this, pdf, orientation](QPrinter& printer) {
            ++dialogs_run;
            dialog_printer = printer.printerName().toStdString();
            printer.setOutputFileName(QString::fromStdString(pdf));
            printer.setPageOrientation(orientation);
            return static_cast<int>(QDialog::Accepted);
        });
        choose(CMD_PRINTER_SETUP);
    }

    // Print from the menu, then the job to its end.
    void print_and_wait()
    {
        choose(CMD_PRINT);
        wait_for_print_job();
        settle();  // what the print thread posted
    }

    // Painting stops at the first line of each job until the gate opens.
    void hold_painting()
    {
        set_print_line_hook([this](int page, int line) {
            if (page != 0 || line != 0)
                return;
            ++jobs_painted;
            painting.pass();
        });
    }

    MapProfile profile;
    int dialogs_run = 0;
    std::string dialog_printer;  // the printer the last dialog opened on
    std::atomic<int> jobs_painted {0};
    Gate painting;
};

TEST_F(PrintTest, PrintingAnUnreadMessageMarksItReadForTheRewrite)
{
    start_on_three_messages();
    const std::string pdf = dir / "printed.pdf";
    choose_output_file(pdf);
    main_window.summary_list->setCurrentRow(2);  // message 3, unread
    ASSERT_EQ(mailbox_state.current_message, 3);
    ASSERT_FALSE(mailbox_state.index[3].flags & MSG_READ);

    print_and_wait();
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_FALSE(printer_data.printing);
    EXPECT_EQ(printed_text(pdf),
              "From carol@hill Tue Dec 22 11:20:41 1992\n"
              "From: carol@hill\n"
              "Subject: Coax\n"
              "Spare coax?\n");
    EXPECT_TRUE(mailbox_state.index[3].flags & MSG_READ);
    EXPECT_TRUE(mailbox_state.marks_changed);
    EXPECT_EQ(list_lines()[2].substr(0, 2), " Y") << "the list line says so at once";
    EXPECT_EQ(list_lines()[1].substr(0, 2), " N");

    choose(CMD_FILE_SAVE);  // the rewrite
    const std::string on_disk = read_file(mailbox_path());
    const size_t carol = on_disk.find("From carol@hill");
    ASSERT_NE(carol, std::string::npos);
    EXPECT_NE(on_disk.find("Status: R\r\n", carol), std::string::npos) << on_disk;
    const size_t bob = on_disk.find("From bob@near");
    EXPECT_EQ(on_disk.substr(bob, carol - bob).find("Status:"), std::string::npos)
        << "message 2 was not printed and stays unread";
}

// Print prints what the view shows: the text decoded, not its encoding.
TEST_F(PrintTest, APrintedMessageIsItsTextDecoded)
{
    configure();
    write_mailbox("From marie@paris.example Thu Aug  4 09:00:00 2005\n"
                  "From: marie@paris.example\n"
                  "Subject: =?ISO-8859-1?Q?Caf=E9?=\n"
                  "MIME-Version: 1.0\n"
                  "Content-Type: text/plain; charset=iso-8859-1\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "Un caf=E9 cr=E8me.\n");
    start();
    const std::string pdf = dir / "printed.pdf";
    choose_output_file(pdf);
    print_and_wait();
    EXPECT_TRUE(script.boxes.empty());
    const std::string text = printed_text(pdf);
    EXPECT_NE(text.find("Subject: Caf\xC3\xA9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Un caf\xC3\xA9 cr\xC3\xA8me.\n"), std::string::npos) << text;
}

TEST_F(PrintTest, PrinterSetupChoicesLastForTheJobsThatFollow)
{
    start_on_three_messages();
    const std::string pdf = dir / "landscape.pdf";
    choose_output_file(pdf, QPageLayout::Landscape);
    {
        std::lock_guard guard(printer_data.lock);
        EXPECT_EQ(printer_data.print_queue_name, "kesh_test");
        EXPECT_EQ(printer_data.print_driver_name, "Generic PDF Printer");
    }

    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        std::remove(pdf.c_str());
        print_and_wait();
        EXPECT_TRUE(script.boxes.empty());
        const std::string size = pdf_page_size(pdf);
        ASSERT_FALSE(size.empty()) << "nothing printed";
        const double width = std::stod(size);
        const double height = std::stod(size.substr(size.find(" x ") + 3));
        EXPECT_GT(width, height) << size;
    }
    EXPECT_EQ(dialogs_run, 1) << "the print thread's set-up shows no dialog";

    // Cancelled, the set-up falls back to the printer's defaults: no file,
    // and the spooler does not know the queue.
    set_print_dialog_runner([](QPrinter& printer) {
        printer.setOutputFileName(QStringLiteral("/nowhere/cancelled.pdf"));
        return static_cast<int>(QDialog::Rejected);
    });
    choose(CMD_PRINTER_SETUP);
    print_and_wait();
    EXPECT_EQ(script.box_ids(), std::vector<StringId> {STR_NOTHING_PRINTED_REFUSED});
    EXPECT_FALSE(file_exists("/nowhere/cancelled.pdf"));
}

// The user learns that nothing was printed; the mark is set all the same
// when the message was copied, as printing begins with that.
TEST_F(PrintTest, WithoutAPrinterToUseNothingIsPrinted)
{
    struct Case {
        const char* name;
        std::string printer;
        std::string description;
        CommandId command;
        std::vector<StringId> boxes;
        std::string argument;
    };
    const Case cases[] = {
        {"no default printer", "", "", CMD_PRINT, {STR_NOTHING_PRINTED_NO_PRINTER}, ""},
        {"a description without driver and queue", printer_name, "LPT1", CMD_PRINT, {STR_NOTHING_PRINTED_NO_QUEUE}, printer_name},
        {"an empty queue field", printer_name, "LPT1;IBMNULL;;", CMD_PRINT, {STR_NOTHING_PRINTED_NO_QUEUE}, printer_name},
        {"a queue the spooler does not know", printer_name, description, CMD_PRINT, {STR_NOTHING_PRINTED_REFUSED}, "kesh_test"},
        {"Printer Setup without a default printer", "", "", CMD_PRINTER_SETUP, {STR_NO_PRINTER_TO_SET_UP}, ""},
        {"Printer Setup without a queue", printer_name, "LPT1;IBMNULL;;", CMD_PRINTER_SETUP, {STR_NO_PRINTER_TO_SET_UP}, ""},
    };
    start_on_three_messages();
    int dialogs = 0;
    set_print_dialog_runner([&dialogs](QPrinter&) {
        ++dialogs;
        return static_cast<int>(QDialog::Accepted);
    });
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        profile.values.clear();
        if (!row.printer.empty())
            profile.set_default_printer(row.printer, row.description);
        reset_printer_data();
        script.boxes.clear();
        dialogs = 0;
        if (row.command == CMD_PRINT)
            print_and_wait();
        else
            choose(row.command);
        EXPECT_EQ(script.box_ids(), row.boxes);
        if (!script.boxes.empty()) {
            EXPECT_EQ(script.boxes[0].argument.value_or(""), row.argument);
            EXPECT_EQ(script.boxes[0].style, MB_OK | MB_ERROR);
        }
        EXPECT_EQ(dialogs, 0);
        EXPECT_FALSE(printer_data.printing);
    }
}

// Without a private temporary file, or with no message to copy, no job is
// started at all (the error beep is all the old program gave).
TEST_F(PrintTest, NothingToCopyStartsNoJob)
{
    configure();
    write_mailbox("");
    start();
    const std::string pdf = dir / "empty.pdf";
    choose_output_file(pdf);
    print_and_wait();
    EXPECT_FALSE(file_exists(pdf)) << "an empty mailbox printed a page";
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_FALSE(printer_data.printing);
}

TEST_F(PrintTest, NoTemporaryFileStartsNoJob)
{
    start_on_three_messages();
    const std::string pdf = dir / "none.pdf";
    choose_output_file(pdf);
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    print_and_wait();
    if (saved.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_FALSE(file_exists(pdf));
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_FALSE(printer_data.printing);
    EXPECT_FALSE(mailbox_state.index[mailbox_state.current_message].flags & MSG_READ)
        << "nothing was copied, so nothing was marked";
}

TEST_F(PrintTest, ASecondPrintIsRefusedWhileTheWindowGoesOnAnswering)
{
    start_on_three_messages();
    const std::string pdf = dir / "slow.pdf";
    choose_output_file(pdf);
    open_line(1);  // message 2 in the read view
    ASSERT_NE(main_window.message_view, nullptr);
    hold_painting();

    press(Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([this] { return painting.was_reached(); }, 60000))
        << "the print thread never began to paint";
    EXPECT_TRUE(printer_data.printing);

    // While the job paints: the keys step through the mailbox and list it.
    press(Qt::Key_F8);
    EXPECT_EQ(mailbox_state.current_message, 3);
    EXPECT_NE(view_text().find("Spare coax?"), std::string::npos);
    press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(script.box_ids(), std::vector<StringId> {STR_CURRENTLY_PRINTING});
    EXPECT_EQ(script.boxes[0].style, MB_OK | MB_INFORMATION);
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_NE(main_window.summary_list, nullptr);

    painting.release();
    wait_for_print_job();
    settle();
    EXPECT_FALSE(printer_data.printing);
    EXPECT_EQ(jobs_painted, 1) << "the refused Print started a job";
    EXPECT_NE(printed_text(pdf).find("The net meets at eight."), std::string::npos)
        << "the job prints the message that was current when it began";
    EXPECT_EQ(script.box_ids(), std::vector<StringId> {STR_CURRENTLY_PRINTING});
}

// Print before the copy read ahead is written: the print thread reads it,
// so it is written first, on the window's thread, and printed whole.
TEST_F(PrintTest, PrintingBeforeTheCopyIsWrittenPrintsTheWholeMessage)
{
    start_on_three_messages();
    const std::string pdf = dir / "printed.pdf";
    choose_output_file(pdf);
    close_working_copy();
    MailboxScanRequest request{spool, "fred", mailbox_path(), mail_settings.capacity};
    ASSERT_EQ(open_startup_mailbox(scan_mailbox(request)), 0);
    ASSERT_TRUE(mailbox_state.working_copy.pending());
    mailbox_state.current_message = 3;

    print_command();
    EXPECT_FALSE(mailbox_state.working_copy.pending());
    wait_for_print_job();
    settle();
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(printed_text(pdf),
              "From carol@hill Tue Dec 22 11:20:41 1992\n"
              "From: carol@hill\n"
              "Subject: Coax\n"
              "Spare coax?\n");
}

}  // namespace
