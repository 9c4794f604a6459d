# cmake -DRESOURCES=DIR -DOUT=DIR -P EmbedResources.cmake
#
# Reads the resource files in DIR (strings.txt, dialogs.txt, menu.txt,
# accelerators.txt) and writes into OUT:
#   string_table.inc  the string table as C++ initialisers {STR_..., "TEXT"},
#   resource_ids.h    one enum per kind of id (StringId, DialogId, ControlId,
#                     CommandId) from the files' name columns, and a table of
#                     the names of each.
# A row it cannot read, a name given twice or an id given two names stops
# the build with the file and line.

string(ASCII 1 semicolon_mark)
string(ASCII 2 open_mark)
string(ASCII 3 close_mark)

# read_rows(NAME): sets file to RESOURCES/NAME, rows to its lines as a list
# and n to 0. Every line is kept whole (CMake lists split at ";" and group
# at "[" and "]", so those are masked until next_row); both LF and CR LF
# line ends are read.
function(read_rows name)
  set(file ${RESOURCES}/${name})
  file(READ ${file} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE ";" "${semicolon_mark}" content "${content}")
  string(REPLACE "[" "${open_mark}" content "${content}")
  string(REPLACE "]" "${close_mark}" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(file ${file} PARENT_SCOPE)
  set(rows "${content}" PARENT_SCOPE)
  set(n 0 PARENT_SCOPE)
endfunction()

# next_row(): in a foreach over rows, counts the line in n and unmasks row.
macro(next_row)
  math(EXPR n "${n} + 1")
  string(REPLACE "${semicolon_mark}" ";" row "${row}")
  string(REPLACE "${open_mark}" "[" row "${row}")
  string(REPLACE "${close_mark}" "]" row "${row}")
endmacro()

function(fail file line why)
  get_filename_component(name ${file} NAME)
  message(FATAL_ERROR "${name}:${line}: ${why}")
endfunction()

# add_id(KIND PREFIX NAME ID FILE LINE [DIALOG]): records NAME = ID in the
# enum of KIND. Names are unique across all kinds; an id has one name in its
# kind, apart from controls, whose ids are unique within their dialog only.
function(add_id kind prefix name id file line)
  if(NOT name MATCHES "^${prefix}[A-Z0-9_]+$")
    fail(${file} ${line} "name '${name}' does not start with ${prefix} or has other than A-Z, 0-9 and _")
  endif()
  if(DEFINED id_of_${name})
    fail(${file} ${line} "${name} given twice")
  endif()
  set(scope ${kind})
  if(ARGC GREATER 6)
    set(scope ${kind}_${ARGV6})
  endif()
  if(DEFINED name_of_${scope}_${id})
    fail(${file} ${line} "id ${id} has two names: ${name_of_${scope}_${id}} and ${name}")
  endif()
  set(id_of_${name} ${id} PARENT_SCOPE)
  set(name_of_${scope}_${id} ${name} PARENT_SCOPE)
  set(enum "${enum_${kind}}    ${name} = ${id},\n")
  set(enum_${kind} "${enum}" PARENT_SCOPE)
  set(dialog 0)
  if(ARGC GREATER 6)
    set(dialog ${ARGV6})
  endif()
  set(names "${names_${kind}}    {${name}, \"${name}\", ${dialog}},\n")
  set(names_${kind} "${names}" PARENT_SCOPE)
endfunction()

# --- strings.txt: id, name, text --------------------------------------------
read_rows(strings.txt)
set(table "")
foreach(row IN LISTS rows)
  next_row()
  if(row STREQUAL "" OR row MATCHES "^#")
    continue()
  endif()
  if(NOT row MATCHES "^([0-9]+)\t([^\t]+)\t(.*)$")
    fail(${file} ${n} "expected id, name and text separated by tabs")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(text "${CMAKE_MATCH_3}")
  string(LENGTH "${text}" length)
  if(length GREATER 63)
    fail(${file} ${n} "${name} is longer than the 63 bytes a text may hold")
  endif()
  add_id(string STR_ ${name} ${id} ${file} ${n})
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(APPEND table "    {${name}, \"${text}\"},\n")
endforeach()

# --- dialogs.txt: "dialog ID NAME ..." and "CLASS ID [NAME] ..." -------------
read_rows(dialogs.txt)
set(dialog "")
foreach(row IN LISTS rows)
  next_row()
  if(row MATCHES "^[ \t]*dialog[ \t]")
    if(NOT row MATCHES "^[ \t]*dialog[ \t]+(-?[0-9]+)[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]")
      fail(${file} ${n} "expected a dialog's id and name")
    endif()
    set(dialog ${CMAKE_MATCH_2})
    add_id(dialog DLG_ ${dialog} ${CMAKE_MATCH_1} ${file} ${n})
  elseif(row MATCHES "^[ \t]*(text|entry|list|combo|button|help|check)[ \t]+(-?[0-9]+)[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
    if(dialog STREQUAL "")
      fail(${file} ${n} "control outside a dialog")
    endif()
    add_id(control CTL_ ${CMAKE_MATCH_3} ${CMAKE_MATCH_2} ${file} ${n} ${dialog})
  elseif(row MATCHES "^[ \t]*end([ \t]|$)")
    set(dialog "")
  endif()
endforeach()

# --- menu.txt: "submenu|item ID NAME TEXT ..."; accelerators.txt: "command
# ID NAME" declares, "key|char KEY NAME" uses -------------------------------
read_rows(menu.txt)
foreach(row IN LISTS rows)
  next_row()
  if(row MATCHES "^(submenu|item)\t")
    if(NOT row MATCHES "^(submenu|item)\t([0-9]+)\t([^\t]+)\t")
      fail(${file} ${n} "expected id, name and text after '${CMAKE_MATCH_1}'")
    endif()
    set(id ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    set(prefix CMD_)
    if(name MATCHES "^SC_")
      set(prefix SC_)  # a system command
    endif()
    add_id(command ${prefix} ${name} ${id} ${file} ${n})
  endif()
endforeach()

read_rows(accelerators.txt)
set(used "")
foreach(row IN LISTS rows)
  next_row()
  if(row MATCHES "^command\t")
    if(NOT row MATCHES "^command\t([0-9]+)\t([^\t]+)$")
      fail(${file} ${n} "expected id and name after 'command'")
    endif()
    add_id(command CMD_ ${CMAKE_MATCH_2} ${CMAKE_MATCH_1} ${file} ${n})
  elseif(row MATCHES "^(key|char)\t[^\t]+\t([^\t]+)$")
    list(APPEND used "${n}:${CMAKE_MATCH_2}")
  elseif(NOT (row STREQUAL "" OR row MATCHES "^#"))
    fail(${file} ${n} "expected a command, key or char row")
  endif()
endforeach()
# A command row may stand below the keys that use it.
foreach(use IN LISTS used)
  string(REGEX MATCH "^([0-9]+):(.*)$" use "${use}")
  set(line ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(NOT DEFINED id_of_${name} OR NOT "${name_of_command_${id_of_${name}}}" STREQUAL "${name}")
    fail(${file} ${line} "'${name}' is not a command of menu.txt or of a command row")
  endif()
endforeach()

# --- output ----------------------------------------------------------------
set(header "#pragma once
// Generated from resources/ (strings.txt, dialogs.txt, menu.txt,
// accelerators.txt) by cmake/EmbedResources.cmake: edit those, not this.

// String-table ids.
enum StringId : int {
${enum_string}};

// Dialog template ids.
enum DialogId : int {
${enum_dialog}};

// Control ids of the dialog templates; two dialogs may give one id two names.
enum ControlId : int {
${enum_control}};

// Command ids of menu 1 and accelerator table 1.
enum CommandId : int {
${enum_command}};

// Every name with its id; `dialog` is a control's dialog, else 0.
struct ResourceName {
    int id;
    const char* name;
    int dialog;
};

inline constexpr ResourceName string_names[] = {
${names_string}};
inline constexpr ResourceName dialog_names[] = {
${names_dialog}};
inline constexpr ResourceName control_names[] = {
${names_control}};
inline constexpr ResourceName command_names[] = {
${names_command}};
")

foreach(pair "string_table.inc;table" "resource_ids.h;header")
  list(GET pair 0 name)
  list(GET pair 1 var)
  file(WRITE ${OUT}/${name}.tmp "${${var}}")
  file(COPY_FILE ${OUT}/${name}.tmp ${OUT}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${name}.tmp)
endforeach()
