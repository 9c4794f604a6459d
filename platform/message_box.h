#pragma once
// Message boxes with the program's own texts, from its string table.

#include <optional>
#include <string>
#include <string_view>

#include "platform/window_system.h"

// Text of a string-table id ("" for an id not in the table).
std::string load_string(StringId id);

// Shows string id, its one "%s" filled with argument when given, titled
// "Tovik", owned by owner. Returns the button pressed (MBID_*).
int show_message(StringId id, int style, const char* argument = nullptr,
                 WindowId owner = WindowId::main_client);
// The same with the final text already built (for texts with other values
// than one "%s": the settings line error, the index allocation).
int show_text(StringId id, int style, const std::string& text,
              WindowId owner = WindowId::main_client);

// Reports the window system's error record: 0 when there is none, else the
// button pressed (-1 when there is no memory for the report).
int show_window_error(WindowId owner);

// text as it may go to a terminal: control characters, bytes that are no
// part of a UTF-8 character and the C1 controls as \xNN, a backslash as
// "\\"; printable ASCII and other UTF-8 characters as they stand.
std::string printable_text(std::string_view text);

// printf into a std::string at full length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
