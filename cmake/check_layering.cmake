# The Layering test: every file of src/ and every test source belongs to a
# target, and every #include "..." of a library or an executable names a
# header of that target itself or of a target it links directly.
#
#   cmake -DMANIFEST=<build>/layering-manifest.cmake -DSOURCE_DIR=<source> -P check_layering.cmake
#
# The manifest, written at configure time, sets ombrix_targets and for each
# target T: kind_T (library, executable or test), sources_T (absolute
# paths) and links_T (the targets it links). Targets the configuration
# leaves out (the SDL program without SDL, the browser edition outside
# Emscripten) are in it too, and checked alike.
cmake_minimum_required(VERSION 3.20)
include(${MANIFEST})

set(failures 0)
macro(fail message)
  message("${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

foreach(target ${ombrix_targets})
  foreach(source ${sources_${target}})
    string(MAKE_C_IDENTIFIER "${source}" id)
    set(owner_${id} ${target})
  endforeach()
endforeach()

file(GLOB_RECURSE files "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/tests/*.cpp")
foreach(file ${files})
  string(MAKE_C_IDENTIFIER "${file}" id)
  if(NOT DEFINED owner_${id})
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    fail("${name} is in no target's source list")
  endif()
endforeach()

foreach(target ${ombrix_targets})
  if(kind_${target} STREQUAL "test")
    continue()
  endif()
  foreach(source ${sources_${target}})
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      set(path "${SOURCE_DIR}/src/${header}")
      string(MAKE_C_IDENTIFIER "${path}" id)
      if(NOT DEFINED owner_${id})
        continue()  # not a file of src/: reported above if it is one
      endif()
      set(owner ${owner_${id}})
      if(NOT owner STREQUAL target AND NOT owner IN_LIST links_${target})
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        fail("${name} (${target}) includes ${header} of ${owner}, which ${target} does not link")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering fault(s)")
endif()
list(LENGTH ombrix_targets count)
message("layering: ${count} targets, every include within their links")
