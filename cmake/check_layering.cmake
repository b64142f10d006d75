# The Layering test: every file of src/ and every test source belongs to a
# target; every #include "..." of a library or an executable names a header
# of that target itself or of a target it links directly, and never another
# target's private header (one named *_internal.h); the links among the
# libraries and executables form no cycle; the machine's libraries
# (ombrix_machine_targets) reach the host only through host.h, never through
# the tools' services (ombrix_host_tools_api); the tools' core (src/debug)
# links only the machine and includes no Lua, SDL, face or backend; and the
# programs' mains sit together: an executable's sources in src/ are files
# of src/programs/.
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
      elseif(NOT owner STREQUAL target AND header MATCHES "_internal\\.h$")
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        fail("${name} (${target}) includes ${header}, a private header of ${owner}")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(target ${ombrix_targets})
  if(NOT kind_${target} STREQUAL "executable")
    continue()
  endif()
  foreach(source ${sources_${target}})
    if(source MATCHES "^${SOURCE_DIR}/src/" AND NOT source MATCHES "^${SOURCE_DIR}/src/programs/")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      fail("${name} is a source of the program ${target}: a program's main belongs in src/programs/")
    endif()
  endforeach()
endforeach()

foreach(target ${ombrix_machine_targets})
  if("ombrix_host_tools_api" IN_LIST links_${target})
    fail("${target} is part of the machine and links ombrix_host_tools_api: the machine needs host.h alone")
  endif()
endforeach()

# No cycle: a depth-first walk along the links of the libraries and
# executables (tests link what they test and are left out), which fails on
# reaching a target that is still on its path.
foreach(target ${ombrix_targets})
  set(state_${target} "")
endforeach()
function(visit target path)
  if(state_${target} STREQUAL "done")
    return()
  endif()
  if(state_${target} STREQUAL "open")
    list(APPEND path ${target})
    string(REPLACE ";" " -> " text "${path}")
    message("the links form a cycle: ${text}")
    set(cycle_found 1 PARENT_SCOPE)
    return()
  endif()
  set(state_${target} open PARENT_SCOPE)
  set(state_${target} open)
  list(APPEND path ${target})
  foreach(link ${links_${target}})
    if(DEFINED kind_${link} AND NOT kind_${link} STREQUAL "test")
      visit(${link} "${path}")
      if(cycle_found)
        set(cycle_found 1 PARENT_SCOPE)
      endif()
      foreach(other ${ombrix_targets})
        set(state_${other} "${state_${other}}" PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
  set(state_${target} done PARENT_SCOPE)
endfunction()
set(cycle_found 0)
foreach(target ${ombrix_targets})
  if(NOT kind_${target} STREQUAL "test")
    visit(${target} "")
  endif()
endforeach()
if(cycle_found)
  fail("the links between libraries must form no cycle")
endif()

# The tools' core (the debug library, under the runner's Lua face and
# later a debugger in the browser page) stays usable by any face: it links
# only the machine's libraries, and includes no Lua, no SDL and no file of
# a face or a backend.
set(tool_core_targets ombrix_debug)
set(tool_core_links ombrix_frontend ombrix_bus ombrix_cart ombrix_cpu ombrix_ppu ombrix_state ombrix_host_api)
foreach(target ${tool_core_targets})
  if(NOT DEFINED kind_${target})
    fail("the tools' core ${target} is missing")
    continue()
  endif()
  foreach(link ${links_${target}})
    if(NOT link IN_LIST tool_core_links)
      fail("${target}, the tools' core, links ${link}; it may link only the machine's libraries")
    endif()
  endforeach()
  foreach(source ${sources_${target}})
    file(STRINGS "${source}" includes REGEX "^#include [<\"](lua|lauxlib|lualib|SDL|runner/|host/(sdl|web|headless|libretro)/)")
    foreach(line ${includes})
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      fail("${name} (${target}, the tools' core) has ${line}; a face or backend is not its to use")
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering fault(s)")
endif()
list(LENGTH ombrix_targets count)
message("layering: ${count} targets, every include within their links")
