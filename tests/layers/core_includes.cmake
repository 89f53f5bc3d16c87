# Fails when the core includes what only a front end may use: Qt, CLI11,
# a JSON library (RapidJSON, nlohmann-json), libfuse, or a front end's own headers. The core is every folder
# under src/ but the front ends' (ui/ and cli/; the window's own files lie
# in src/ itself), so a new folder is checked from its first file on. The
# core's libraries do not link Qt, but CLI11 and the JSON libraries install into
# /usr/include, where no include path keeps them out: this check does.
#
# Usage: cmake -DSRC=<the src folder> -P core_includes.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "usage: cmake -DSRC=<the src folder> -P core_includes.cmake")
endif()

set(front_ends ui cli)
file(GLOB entries RELATIVE "${SRC}" "${SRC}/*")
list(SORT entries)
set(core)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SRC}/${entry}" AND NOT entry IN_LIST front_ends)
    list(APPEND core "${entry}")
  endif()
endforeach()
if(NOT core)
  message(FATAL_ERROR "no core folder under ${SRC}")
endif()

# What may not follow the opening < or " of an include in the core.
list(JOIN front_ends "|" front_end_names)
set(forbidden
  "Q"                                  # Qt: <QString>, <QtCore/QObject>, "QFile"
  "q[a-z0-9_]*\\.h[>\"]"               # Qt's lower-case headers: <qglobal.h>
  "CLI/" "CLI11\\.hpp"                 # CLI11
  "nlohmann/"                          # nlohmann-json
  "fuse(3/|[_.])"                      # libfuse: <fuse.h>, <fuse3/fuse_lowlevel.h>
  "rapidjson/"                         # RapidJSON
  "(\\.\\./)*(${front_end_names})/"    # a front end's headers
  "(\\.\\./)*Unit1\\.h")               # the main window
list(JOIN forbidden "|" forbidden_names)
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]")

set(findings 0)
set(checked 0)
foreach(folder IN LISTS core)
  file(GLOB_RECURSE sources RELATIVE "${SRC}"
    "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.hh" "${SRC}/${folder}/*.hpp" "${SRC}/${folder}/*.hxx"
    "${SRC}/${folder}/*.inc" "${SRC}/${folder}/*.ipp"
    "${SRC}/${folder}/*.c" "${SRC}/${folder}/*.cc" "${SRC}/${folder}/*.cpp" "${SRC}/${folder}/*.cxx")
  list(SORT sources)
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SRC}/${source}" includes REGEX "${include_line}")
    foreach(line IN LISTS includes)
      if(line MATCHES "${include_line}(${forbidden_names})")
        message("src/${source}: ${line}")
        math(EXPR findings "${findings} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

list(JOIN core ", " core_names)
if(findings GREATER 0)
  message(FATAL_ERROR "${findings} include(s) above in the core (${core_names}): "
    "Qt, CLI11, JSON, libfuse and the front ends' headers belong in src/ui, src/cli and src/ itself")
endif()
message(STATUS "core folders ${core_names}: ${checked} files, none includes Qt, CLI11, JSON, libfuse or a front end")
