# Installation and the Debian package. `cmake --install` puts the two
# programs, the demo image, their man pages, the example settings, a desktop
# entry and the icon under CMAKE_INSTALL_PREFIX; `cpack -G DEB` (make deb)
# packs the same files as ombrix_<version>_<arch>.deb.
include(GNUInstallDirs)

# The package version is the program's own: "v0.9.23.10-dev" gives
# 0.9.23.10-dev for the man pages and 0.9.23.10~dev for Debian, where "~"
# sorts a pre-release before the release.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/frontend/program_entry.cpp" ombrix_version_line
     REGEX "versionText = \"v[^\"]+\"")
string(REGEX REPLACE ".*\"v([^\"]+)\".*" "\\1" OMBRIX_VERSION "${ombrix_version_line}")
string(REPLACE "-" "~" OMBRIX_PACKAGE_VERSION "${OMBRIX_VERSION}")

# The project's maintainers, as its history names them; make deb
# MAINTAINER="Name <address>" names another.
set(OMBRIX_DEB_MAINTAINER "The Ombrix project <maintainers@users.noreply.c-seed-c024bc6d.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(OMBRIX_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/ombrix")
set(OMBRIX_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")

install(TARGETS ombrix-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Man pages and the changelog gzipped as Debian wants them (-n: no name or
# time in the header, so the files are the same on every build).
find_program(OMBRIX_GZIP gzip REQUIRED)
function(ombrix_gzip source target)
  add_custom_command(OUTPUT "${target}" COMMAND "${OMBRIX_GZIP}" -9nc "${source}" > "${target}"
                     DEPENDS "${source}" VERBATIM)
endfunction()
set(ombrix_gzipped)
foreach(page ombrix.1 ombrix-headless.1)
  configure_file("${CMAKE_SOURCE_DIR}/docs/man/${page}.in" "${CMAKE_BINARY_DIR}/man/${page}" @ONLY)
  ombrix_gzip("${CMAKE_BINARY_DIR}/man/${page}" "${CMAKE_BINARY_DIR}/man/${page}.gz")
  list(APPEND ombrix_gzipped "${CMAKE_BINARY_DIR}/man/${page}.gz")
  install(FILES "${CMAKE_BINARY_DIR}/man/${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file("${CMAKE_SOURCE_DIR}/docs/changelog.in" "${CMAKE_BINARY_DIR}/changelog" @ONLY)
ombrix_gzip("${CMAKE_BINARY_DIR}/changelog" "${CMAKE_BINARY_DIR}/changelog.gz")
list(APPEND ombrix_gzipped "${CMAKE_BINARY_DIR}/changelog.gz")
add_custom_target(ombrix_gzipped_docs ALL DEPENDS ${ombrix_gzipped})
install(FILES "${CMAKE_SOURCE_DIR}/docs/settings.toml" "${CMAKE_SOURCE_DIR}/docs/copyright"
              "${CMAKE_BINARY_DIR}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(OMBRIX_DEMO_ROM)
  install(FILES "${OMBRIX_DEMO_ROM}" DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrix)
  # The program waits for a key on its console, so the entry opens a
  # terminal; started without a file it runs the demo.
  set(OMBRIX_DESKTOP_EXEC
      "sh -c \"exec ombrix \\\\\"\\\\\${1:-${OMBRIX_DATADIR}/ombrix-demo.nes}\\\\\"\" ombrix %f")
else()
  set(OMBRIX_DESKTOP_EXEC "ombrix %f")
endif()

if(TARGET ombrix)
  install(TARGETS ombrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file("${CMAKE_SOURCE_DIR}/docs/ombrix.desktop.in" "${CMAKE_BINARY_DIR}/ombrix.desktop" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/ombrix.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${CMAKE_SOURCE_DIR}/docs/icons/ombrix.svg"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES "${CMAKE_SOURCE_DIR}/docs/icons/ombrix-128.png"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME ombrix.png)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VERSION "${OMBRIX_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, fast emulator of the Nintendo Entertainment System")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ombrix runs NES games (iNES images of mappers 0, 1 and 2) for one player\n\
in an SDL window, with gamepads, pause, fast-forward, real-time pacing,\n\
fullscreen, screenshots and keys of the player's choosing. ombrix-headless\n\
runs the same program without a window for scripts, tests and benchmarks.\n\
ombrix_libretro.so runs it in RetroArch and other libretro frontends.\n\
A small demo image is included.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBRIX_DEB_MAINTAINER}")
# Emulators are "otherosfs" in Debian; "games" wants the programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The shared libraries' packages (SDL2, libpng, toml++) found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
