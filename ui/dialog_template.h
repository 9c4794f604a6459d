#pragma once
// Dialog templates as data (resources/dialogs.txt, compiled into the
// program) and the arithmetic of dialog units. Nothing here needs a window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ControlClass {
    static_text,
    entry_field,
    list_box,
    combo_box,  // drop-down, editable
    push_button,
    help_button,  // looks like a push button, does nothing
    check_box,
    icon,  // text: the icon's name among the program's icons
};

struct UnitRect {
    int x = 0;  // dialog units from the left
    int y = 0;  // dialog units up from the bottom
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    ControlClass kind = ControlClass::static_text;
    int id = 0;  // 0: a control nobody addresses
    std::string id_name;  // what the code calls the id (CTL_WD_PATH), if anything
    std::string text;
    UnitRect rect;
    bool is_default = false;
    bool fixed_pitch = false;
    std::optional<int> limit;  // entry fields
    std::string name;          // accessible name where no label gives one
};

struct DialogTemplate {
    int id = 0;
    std::string id_name;  // DLG_WRITE_DESTINATION
    std::string title;
    UnitRect rect;  // x, y from the owner's bottom left
    std::vector<ControlTemplate> controls;

    const ControlTemplate* control(int control_id) const;
};

// Every template of resources/dialogs.txt, in its order: tables that
// tovik-rc writes at build time (dialog_tables.cpp in the build tree).
const std::vector<DialogTemplate>& dialog_templates();

// The program's template of a dialog id, or nullptr for an id that has none.
const DialogTemplate* find_dialog_template(int id);

// A rectangle in pixels, top-left origin.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Converts a control's rectangle inside a dialog dialog_height units high,
// for a font of the given average character width and height in pixels.
PixelRect units_to_pixels(const UnitRect& rect, int dialog_height, double char_width, double char_height);

// The text a label or button shows: "~" marks the mnemonic, which Qt spells
// "&" (and a literal "&" as "&&").
std::string mnemonic_text(std::string_view text);
// The text without its mnemonic mark, as a screen reader says it.
std::string plain_text(std::string_view text);

// Which static text labels control index `of` of tmpl: the nearest one on
// the same row to its left, else the nearest one right above it. -1 if none.
int label_of(const DialogTemplate& tmpl, size_t of);
