#pragma once
// Help: the manual (an HTML file installed with the program) and the keys
// of the main window, made from the accelerator and menu tables, in a help
// window of their own. Nothing is fetched from the network.

#include <QString>

#include <string>
#include <utility>
#include <vector>

class QWidget;
class QTextBrowser;

// The manual's file: share/tovik/manual.html beside the program's bin/
// (/usr/share/tovik/manual.html for /usr/bin/tovik, the build tree's for
// the program built there), unless a test has named another.
std::string manual_path();
void set_manual_path_for_tests(std::string path);  // "" restores the usual one

// The manual at section (an anchor: "mail-queue"; "" for its beginning).
// Opened from a dialog, the help window belongs to that dialog, which it
// outlives no longer; else it is the main window's one help window.
void show_help(const std::string& section, QWidget* from_dialog = nullptr);
// The keys of the main window and what each does.
void show_keys_help();

// Every key of accelerator table 1 that acts, with its command as the menu
// names it ("Action > Delete"), in table order. A key matched by an
// earlier row gives no row of its own: the first row wins.
std::vector<std::pair<QString, QString>> keys_help_rows();

// The manual's section of a dialog template, "" for one without.
std::string help_section_of(int dialog_id);

// The help window shown last, or nullptr (tests).
QTextBrowser* help_browser();
