# The include check of the core against planted includes: each case lays out
# a small src/ folder in WORK with one planted file, runs the check on it,
# and expects it to fail, naming that file, or to pass.
#
# Usage: cmake -DCHECKER=<core_includes.cmake> -DWORK=<scratch folder> -P core_includes_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED CHECKER OR NOT DEFINED WORK)
  message(FATAL_ERROR "usage: cmake -DCHECKER=<core_includes.cmake> -DWORK=<scratch folder> -P core_includes_test.cmake")
endif()

# expected result | planted file under src/ | its include line
set(cases
  "fail|image/Planted.h|#include <QString>"
  "fail|platform/Planted.cpp|#include <QtCore/QObject>"
  "fail|transfer/deeper/Planted.h|  #  include <QWidget>"
  "fail|cpm/Planted.cpp|#include \"QFile\""
  "fail|image/Planted.h|#include <qglobal.h>"
  "fail|cpm/Planted.h|#include <CLI/CLI.hpp>"
  "fail|cpm/Planted.cpp|#include <CLI11.hpp>"
  "fail|transfer/Planted.cpp|#include <nlohmann/json.hpp>"
  "fail|platform/Planted.h|#include \"nlohmann/json_fwd.hpp\""
  "fail|platform/Planted.h|#include <fuse.h>"
  "fail|cpm/Planted.cpp|#include <fuse3/fuse_lowlevel.h>"
  "fail|transfer/Planted.cpp|#include \"fuse_opt.h\""
  "fail|cpm/Planted.cpp|#include <rapidjson/writer.h>"
  "fail|image/Planted.h|#include \"ui/Dialogs.h\""
  "fail|cpm/Planted.h|#include \"../cli/Commands.h\""
  "fail|image/Planted.cpp|#include \"Unit1.h\""
  "fail|newlayer/Planted.h|#include <QByteArray>"
  "pass|image/Planted.h|#include <queue>"
  "pass|image/Planted.h|#include \"image/Format.h\""
  "pass|cpm/Planted.h|// #include <QString> was here"
  "pass|ui/Planted.cpp|#include <QWidget>"
  "pass|cli/Planted.cpp|#include <CLI/CLI.hpp>"
  "pass|cli/Planted.cpp|#include <nlohmann/json.hpp>"
  "pass|cli/Planted.cpp|#include <fuse.h>"
  "pass|image/Planted.h|#include \"fused.h\""
  "pass|cli/Planted.cpp|#include <rapidjson/writer.h>"
  "pass|Planted.cpp|#include <QApplication>")

# Runs the check on WORK/src; sets rc and out in the caller.
function(run_check)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${WORK}/src -P "${CHECKER}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(rc "${result}" PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 expected)
  list(GET fields 1 planted)
  list(GET fields 2 line)

  # A clean core file and a front end that uses Qt, then the planted file
  # with its include below two clean ones.
  file(REMOVE_RECURSE "${WORK}")
  file(WRITE "${WORK}/src/image/Clean.h" "#pragma once\n#include <cstdint>\n#include \"platform/HostFile.h\"\n")
  file(WRITE "${WORK}/src/ui/Window.cpp" "#include <QWidget>\n")
  file(WRITE "${WORK}/src/${planted}" "#pragma once\n#include <string>\n#include \"image/Clean.h\"\n${line}\n")
  run_check()

  if(expected STREQUAL "fail")
    string(FIND "${out}" "src/${planted}: ${line}" named)
    if(rc EQUAL 0 OR named EQUAL -1)
      message("NOT CAUGHT: '${line}' in src/${planted} (exit ${rc}):\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT rc EQUAL 0)
    message("FALSE ALARM: '${line}' in src/${planted} (exit ${rc}):\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# No core folder at all is a failure too, not a pass over nothing.
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/ui/Window.cpp" "#include <QWidget>\n")
run_check()
if(rc EQUAL 0)
  message("NOT CAUGHT: a src/ folder without a core passed")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE "${WORK}")

list(LENGTH cases count)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the include check went wrong")
endif()
message(STATUS "include check: ${count} planted includes and an empty core, all judged right")
