#pragma once
// The C++ the program compiles, written from the records of the resource
// files: whole files, each naming its source.

#include <string>
#include <string_view>

#include "tools/rc/resource_files.h"

namespace rc {

// platform/resource_ids.h: an enum per kind of id and a table of the names
// of each.
std::string write_resource_ids(const Names& names);

// platform/string_table.inc: the initialisers {STR_..., "TEXT"}.
std::string write_string_table(const Resources& resources);

// ui/dialog_tables.cpp: dialog_templates(), every template of dialogs.txt
// as the records of ui/dialog_template.h.
std::string write_dialog_tables(const Resources& resources);

// ui/menu_tables.cpp: menu_resource() and accelerator_resource(), menu 1
// and accelerator table 1 as the records of ui/menu_resource.h.
std::string write_menu_tables(const Resources& resources);

// text as a C++ string literal, quotes included: every byte kept, the
// escapes always whole.
std::string c_literal(std::string_view text);

}  // namespace rc
