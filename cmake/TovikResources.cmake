# tovik_resource_tables(TARGET [IDS FILE] [STRINGS FILE] [DIALOGS FILE] [MENUS FILE])
# Runs tovik-rc over resources/ and adds the tables it writes (FILE under
# generated/ of the build tree) to TARGET's sources. A wrong row in a
# resource file stops the build with its file and line.
function(tovik_resource_tables target)
  cmake_parse_arguments(ARG "" "IDS;STRINGS;DIALOGS;MENUS" "" ${ARGN})
  set(resources ${PROJECT_SOURCE_DIR}/resources)
  set(options "")
  set(outputs "")
  foreach(kind IDS STRINGS DIALOGS MENUS)
    if(ARG_${kind})
      set(file ${PROJECT_BINARY_DIR}/generated/${ARG_${kind}})
      string(TOLOWER ${kind} option)
      list(APPEND options --${option} ${file})
      list(APPEND outputs ${file})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND tovik-rc ${resources} ${options}
    DEPENDS tovik-rc
      ${resources}/strings.txt ${resources}/dialogs.txt ${resources}/menu.txt ${resources}/accelerators.txt
    COMMENT "Writing the resource tables of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
endfunction()
