# The README tour test: the README's sections on the code ("Libraries" and
# "How the code is laid out": the code tour and where to add things) name
# only what exists. Every path below the project's folders must exist (a *
# matches as in a glob), every file name in backticks must be a file of
# src/, and every name of code in backticks (`runCpu`, `opcodeRows[opcode]`,
# `HostRequest::reset`, `cpuRegisters.cycleBalance`) must occur as a word in
# the sources or the build files. A documentation check: it keeps the tour
# true as the code changes under it.
#
#   cmake -DSOURCE_DIR=<source> -P check_readme_tour.cmake
cmake_minimum_required(VERSION 3.20)

file(READ "${SOURCE_DIR}/README.md" readme)
# The sections the check covers: from their heading to the next heading of
# the same or a higher level.
set(tour "")
foreach(heading "### Libraries" "## How the code is laid out")
  string(FIND "${readme}" "\n${heading}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "README.md has no section \"${heading}\"")
  endif()
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(LENGTH "${heading}" skip)
  math(EXPR skip "${skip} + 2")
  string(SUBSTRING "${rest}" ${skip} -1 body)
  string(REGEX MATCH "\n##+ " next "${body}")
  if(next)
    string(FIND "${body}" "${next}" end)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(APPEND tour "${body}\n")
endforeach()

# Every word of the sources and build files, to look names up in.
file(GLOB_RECURSE code_files "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.js"
     "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/cmake/*.cmake")
# The build files: the top one and those of the project's folders, not of
# build trees.
file(GLOB build_files "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/*/CMakeLists.txt"
     "${SOURCE_DIR}/tests/*/CMakeLists.txt")
list(FILTER build_files EXCLUDE REGEX "^${SOURCE_DIR}/build")
list(APPEND code_files ${build_files})
set(code "")
foreach(file ${code_files})
  file(READ "${file}" text)
  string(APPEND code " ${text} ")
endforeach()

set(failures 0)
set(checked "")
macro(fail message)
  message("${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Paths: every mention of a file or folder below the project's folders.
string(REGEX MATCHALL "(src|tests|cmake|scripts|docs|web|fuzz|demo|examples)/[A-Za-z0-9_./*+-]*" paths "${tour}")
foreach(path ${paths})
  string(REGEX REPLACE "[.]+$" "" path "${path}")
  if(path IN_LIST checked)
    continue()
  endif()
  list(APPEND checked "${path}")
  if(path MATCHES "[*]")
    file(GLOB found "${SOURCE_DIR}/${path}")
  elseif(EXISTS "${SOURCE_DIR}/${path}")
    set(found 1)
  else()
    set(found "")
  endif()
  if(NOT found)
    fail("README.md names ${path}, which does not exist")
  endif()
endforeach()

# Names in backticks.
string(REGEX MATCHALL "`[^`\n]+`" quoted "${tour}")
foreach(token ${quoted})
  string(REGEX REPLACE "^`(.*)`$" "\\1" token "${token}")
  if(token IN_LIST checked)
    continue()
  endif()
  list(APPEND checked "${token}")
  if(token MATCHES "/")
    continue()  # a path: checked above
  elseif(token MATCHES "^[A-Za-z0-9_*-]+[.](h|cpp|cmake|js|txt|md|\\*)$")
    # A file name alone: one of the top folder's, or of a folder of src/,
    # tests/ or web/.
    file(GLOB found "${SOURCE_DIR}/${token}")
    if(NOT found)
      file(GLOB_RECURSE found "${SOURCE_DIR}/src/${token}" "${SOURCE_DIR}/tests/${token}" "${SOURCE_DIR}/web/${token}")
    endif()
    if(NOT found)
      fail("README.md names the file ${token}, which is in no folder of the sources")
    endif()
  elseif(token MATCHES "^[A-Za-z_][A-Za-z0-9_]*((::|[.])[A-Za-z_][A-Za-z0-9_]*)*(\\[[^]]*\\]|\\(\\)|<[^>]*>)?$")
    # Code: each part of a qualified name or member access is a word of the
    # sources; an index, call or template argument is left aside.
    string(REGEX REPLACE "(\\[[^]]*\\]|\\(\\)|<[^>]*>)$" "" name "${token}")
    string(REGEX REPLACE "(::|[.])" ";" parts "${name}")
    foreach(part ${parts})
      string(REGEX MATCH "[^A-Za-z0-9_]${part}[^A-Za-z0-9_]" found "${code}")
      if(NOT found)
        fail("README.md names `${token}`: ${part} is in no source or build file")
        break()
      endif()
    endforeach()
  endif()
  # Anything else (commands, options, values) is not a name of the code.
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} name(s) in the README's tour of the code do not exist")
endif()
list(LENGTH checked count)
message("README tour: ${count} names, each found in the code")
