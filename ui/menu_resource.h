#pragma once
// Menu 1 and accelerator table 1, from their data files in resources/
// (menu.txt, accelerators.txt), compiled into the program.

#include <QKeyCombination>
#include <QString>

#include <optional>
#include <vector>

struct MenuRow {
    enum Kind { submenu, item, separator } kind = item;
    int id = 0;
    QString name;  // what the code calls the id: CMD_OPEN
    QString text;  // as the resource holds it: "~" mnemonic, "\t" key hint
    bool disabled = false;
    bool system_command = false;
};

struct AcceleratorRow {
    bool typed_char = false;  // a letter typed with Ctrl, or a key
    QKeyCombination key;
    int command = 0;
};

// The resource text as Qt shows it: "~x" -> "&x", "&" -> "&&", the two
// characters "\t" -> a tab.
QString qt_menu_text(const QString& text);

// The command of the first row that matches a key press, if any.
std::optional<int> match_accelerator(const std::vector<AcceleratorRow>& table, int key,
                                     Qt::KeyboardModifiers modifiers);

// The program's menu and keys, rows in the order of their files: tables
// that tovik-rc writes at build time (menu_tables.cpp in the build tree).
// The accelerators' command rows only name ids (platform/resource_ids.h)
// and give no row here; the first row that matches a key wins.
const std::vector<MenuRow>& menu_resource();
const std::vector<AcceleratorRow>& accelerator_resource();
