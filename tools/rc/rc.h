#pragma once
// tovik-rc, the resource compiler: a host program the build runs before it
// compiles anything that uses resources/, as Qt's uic runs over forms.
//
//   resource_files.h  the four resource files as records: the one reader of
//                     strings.txt, dialogs.txt, menu.txt and accelerators.txt
//                     (read_tables.cpp, read_dialogs.cpp, read_keys.cpp), and
//                     the names of their ids (name_ids.cpp)
//   write_tables.h    the C++ written from them: platform/resource_ids.h,
//                     the string table, and ui/'s dialog templates, menu
//                     and keys
//   main.cpp          the program: tovik-rc RESOURCES --ids FILE ...
//   lines.h           lines and fields, for the readers

#include "tools/rc/resource_files.h"
#include "tools/rc/write_tables.h"
