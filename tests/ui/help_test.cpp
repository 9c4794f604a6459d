// Help: the manual in a help window, a dialog's own section of it, and the
// keys made from the accelerator and menu tables.

#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <set>

#include "main_window_fixture.h"
#include "ui/dialog_builder.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/menu_resource.h"

namespace {

// The tests open help by a menu command or a dialog's Help button, then fetch the browser through
// help_browser() and check its source, section or text. SetUp points the program at the built
// manual and fails early if that file is absent. TearDown clears the path, so a test may set
// another one without putting it back.
class HelpTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        set_manual_path_for_tests(manual);
        ASSERT_TRUE(file_exists(manual)) << "the build puts the manual where the program finds it";
    }
    void TearDown() override
    {
        set_manual_path_for_tests({});
        MainWindowTest::TearDown();
    }
    const std::string manual = std::string(TOVIK_BINARY_DIR) + "/share/tovik/manual.html";
};

TEST_F(HelpTest, KeysHelpIsMadeFromTheTables)
{
    const auto rows = keys_help_rows();
    std::set<std::pair<std::string, std::string>> got;
    for (const auto& [key, command] : rows)
        got.insert({key.toStdString(), command.toStdString()});
    // One row for each key the table makes act: the first row of a key wins.
    std::set<int> keys;
    // The set drops repeats, so a key that stands in two rows counts once, and the number of help
    // rows must equal the number of different keys.
    for (const AcceleratorRow& row : accelerator_resource())
        keys.insert(row.key.toCombined());
    EXPECT_EQ(rows.size(), keys.size());
    // Key and command are looked up as one pair, so a right key beside the wrong command fails
    // too. EXPECT lets the loop go on and report each missing pair.
    for (const auto& wanted : std::vector<std::pair<std::string, std::string>>{
             {"Ctrl+N", "Action > Unsent..."},  // the menu's hint names Unread
             {"Del", "Action > Delete"},
             {"F3", "File > Exit"},
             {"F7", "Previous message (in the read view)"},
             {"F8", "Next message (in the read view)"},
             {"F5", "File > Configure..."},
         })
        EXPECT_TRUE(got.count(wanted)) << wanted.first << " " << wanted.second;
    EXPECT_FALSE(got.count({"F7", "File > Open..."})) << "F7 is taken by an earlier row";

    choose(CMD_KEYS_HELP);
    QTextBrowser* help = help_browser();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    const QString text = help->toPlainText();
    EXPECT_TRUE(text.contains(QLatin1String("Action > Unsent...")));
    EXPECT_TRUE(text.contains(QLatin1String("File > Link"))) << "menu items without a key listed too";
}

TEST_F(HelpTest, HelpItemsShowTheManual)
{
    struct Row {
        CommandId command;
        const char* section;
    } rows[] = {
        {CMD_HELP_INDEX, "index"},
        {CMD_EXTENDED_HELP, ""},
        {CMD_HELP_FOR_HELP, "help"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        choose(row.command);
        QTextBrowser* help = help_browser();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        // toLocalFile() leaves the fragment out, so the file and the section are compared apart: a
        // source ending in manual.html#index gives the manual's path here and "index" below.
        EXPECT_EQ(help->source().toLocalFile().toStdString(), manual);
        EXPECT_EQ(help->source().fragment().toStdString(), row.section);
        EXPECT_TRUE(help->toPlainText().contains(QLatin1String("Mail Queue")));
    }
}

// A dialog's Help button shows its own section, in a window that takes
// input while the dialog waits for its answer.
TEST_F(HelpTest, ADialogsHelpButtonShowsItsSection)
{
    for (DialogId id : {DLG_CONFIGURE, DLG_MAIL_QUEUE, DLG_OPEN_MAILBOX}) {
        SCOPED_TRACE(id);
        // The dialog lives for one pass only. The help window is its child and is destroyed with
        // it, so the next pass must fetch its own browser.
        std::unique_ptr<TemplateDialog> dialog = build_dialog(id, main_window.main_client);
        dialog->show();
        auto* button = qobject_cast<QPushButton*>(dialog->control(DID_HELP));
        // The cast gives null if the control is missing or is no push button; stopping here keeps
        // the click from using a null pointer.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QTextBrowser* help = help_browser();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->source().fragment().toStdString(), help_section_of(id));
        // Without this check, a dialog with no section would pass the comparison above, with both
        // sides empty.
        EXPECT_FALSE(help_section_of(id).empty());
        EXPECT_EQ(help->parentWidget(), dialog.get()) << "goes with its dialog";
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays";
    }
}

TEST_F(HelpTest, AManualNotInstalledIsNamed)
{
    set_manual_path_for_tests(dir / "none.html");
    choose(CMD_HELP_INDEX);
    ASSERT_NE(help_browser(), nullptr);
    EXPECT_TRUE(help_browser()->toPlainText().contains(QString::fromStdString("not installed: " + (dir / "none.html"))));
    // The notice stands in the help window itself, so no message box may come up.
    EXPECT_TRUE(script.boxes.empty());
}

}  // namespace
