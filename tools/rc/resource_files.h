#pragma once
// The four resource files of resources/ as records. This is the only reader
// of them: the build runs it (tovik-rc) and the program compiles what it
// writes, so a broken row stops the build instead of reaching a user.
//
//   strings.txt       id  name  text
//   dialogs.txt       dialog ID NAME X Y W H "TITLE", control rows, end
//   menu.txt          submenu|item  id  name  text  [flags], separator
//   accelerators.txt  command  id  name;  key|char  KEY  command-name
//
// Every reader takes the whole text of one file and gives its rows in file
// order, or false with the line that is wrong and why.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rc {

// What is wrong, and where. file is empty while only a text was read.
struct Problem {
    std::string file;
    int line = 0;
    std::string why;
};

// "FILE:LINE: why", or "line LINE: why" without a file.
std::string describe(const Problem& problem);

// --- strings.txt ------------------------------------------------------------

inline constexpr size_t text_limit = 63;  // the bytes a string-table text holds

struct StringRow {
    int line = 0;
    int id = 0;
    std::string name;
    std::string text;
};

bool read_strings(std::string_view text, std::vector<StringRow>& out, Problem& problem);

// --- dialogs.txt ------------------------------------------------------------

enum class ControlClass {
    static_text,
    entry_field,
    list_box,
    combo_box,
    push_button,
    help_button,
    check_box,
    icon,
};

struct UnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    int line = 0;
    ControlClass kind = ControlClass::static_text;
    int id = 0;
    std::string id_name;  // empty for a control the code does not name
    std::string text;
    UnitRect rect;
    bool is_default = false;
    bool fixed_pitch = false;
    std::optional<int> limit;
    std::string name;  // name="..."
};

struct DialogTemplate {
    int line = 0;
    int id = 0;
    std::string id_name;
    std::string title;
    UnitRect rect;
    std::vector<ControlTemplate> controls;

    const ControlTemplate* control(int control_id) const;  // nullptr for 0
};

bool read_dialogs(std::string_view text, std::vector<DialogTemplate>& out, Problem& problem);

// --- menu.txt ---------------------------------------------------------------

struct MenuRow {
    enum Kind { submenu, item, separator };
    int line = 0;
    Kind kind = item;
    int id = 0;
    std::string name;
    std::string text;  // as the file holds it: "~" mnemonic, "\t" two characters
    bool disabled = false;
    bool system_command = false;
};

bool read_menu(std::string_view text, std::vector<MenuRow>& out, Problem& problem);

// --- accelerators.txt -------------------------------------------------------

// A key as Qt names it in code. modifiers: Qt::KeyboardModifier names.
struct Key {
    std::vector<std::string> modifiers;  // "Qt::ControlModifier", ...
    std::string key;                     // "Qt::Key_Delete"
};

// Reads a key in Qt's portable text ("Shift+Del", "Ctrl+v", "F3"): the
// modifiers Ctrl, Shift, Alt, Meta and Num, then one key of the keyboard's
// main block, in any case. nullopt for anything else.
std::optional<Key> read_key(std::string_view text);

// Every key name read_key takes without modifiers, for tests that hold the
// names against Qt's own reading.
std::vector<std::string> key_names();

struct CommandRow {
    int line = 0;
    int id = 0;
    std::string name;
};

struct AcceleratorRow {
    int line = 0;
    bool typed_char = false;
    std::string key_text;  // as the file spells it
    Key key;
    std::string command;  // a command's name
};

struct AcceleratorTable {
    std::vector<CommandRow> commands;
    std::vector<AcceleratorRow> keys;
};

bool read_accelerators(std::string_view text, AcceleratorTable& out, Problem& problem);

// --- all four, and the names of their ids -----------------------------------

struct Resources {
    std::vector<StringRow> strings;
    std::vector<DialogTemplate> dialogs;
    std::vector<MenuRow> menu;
    AcceleratorTable accelerators;
};

// A name the code uses for an id. dialog: the name of a control's dialog.
struct IdName {
    std::string name;
    int id = 0;
    std::string dialog;
};

struct Names {
    std::vector<IdName> strings;
    std::vector<IdName> dialogs;
    std::vector<IdName> controls;
    std::vector<IdName> commands;  // menu.txt's, then accelerators.txt's command rows
};

// Names every id, in file order. False for a name of the wrong form, a name
// given twice (in any two files), an id of one kind with two names (a
// control's within its dialog), a dialog without a name, or a key row whose
// command is neither a menu item nor a command row; problem.file is the
// file's name ("menu.txt").
bool name_ids(const Resources& resources, Names& out, Problem& problem);

// Reads and names the four files in dir. False with error "PATH:LINE: why"
// (or "PATH: why" for a file that cannot be read).
bool load_resources(const std::string& dir, Resources& resources, Names& names, std::string& error);

}  // namespace rc
