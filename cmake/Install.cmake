# What `cmake --install` puts where (any prefix; DESTDIR honoured), and the Debian
# package made from the same rules (scripts/package.sh). Included at the end of the
# top-level CMakeLists.txt, once every target exists, so a program or library that joins
# the build later is installed without a change here.
#
#   <prefix>/bin/                          orvane, orvanelite, stationprobe
#   <prefix>/lib/orvane/                   the libraries the programs load: libbass.so,
#                                          libwmvcore.so, libgain.so (every shared library
#                                          made under platform/)
#   <prefix>/share/applications/           orvane.desktop, orvanelite.desktop
#   <prefix>/share/orvane/autostart/       the same entries, for a user to copy into
#                                          ~/.config/autostart/
#   <prefix>/share/icons/hicolor/*/apps/   orvane.png (16 to 256 pixels), orvane.svg
#
# The programs find the library folder through their RUNPATH ($ORIGIN/../lib/orvane) and
# LoadLibraryA looks there too (win32::kInstalledLibraryFolder says the same); an
# installed copy keeps its station list in $XDG_CONFIG_HOME/<program>/. Nothing of the
# tests is installed.

set(ORVANE_INSTALL_BINDIR bin)
set(ORVANE_INSTALL_LIBDIR lib/orvane)

# Every target made in `dir` and the folders below it.
function(orvane_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orvane_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

set(orvane_installed)

# Every installed program and library is linked with a RUNPATH that needs no change at
# install time (BUILD_WITH_INSTALL_RPATH). A RUNPATH that CMake changes on installing is
# linked with room for the new one, made of empty entries ("$ORIGIN::::"), and the
# loader reads an empty entry as the current folder: a program of the build tree run
# from bin/ would take the libraries there, wherever it was copied to.
#
# The programs: linked with both folders, the build tree's (beside the program) and the
# installed one; the installed copy keeps only the library folder, a shorter RUNPATH
# written in place.
foreach(program orvane orvanelite stationprobe)
  if(TARGET ${program})
    get_target_property(type ${program} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(installed_runpath "$ORIGIN/../${ORVANE_INSTALL_LIBDIR}")
      set_target_properties(${program} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                                  INSTALL_RPATH "$ORIGIN:${installed_runpath}")
      install(TARGETS ${program} RUNTIME DESTINATION ${ORVANE_INSTALL_BINDIR})
      install(CODE "file(RPATH_SET
        FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORVANE_INSTALL_BINDIR}/${program}\"
        NEW_RPATH \"${installed_runpath}\")")
      list(APPEND orvane_installed ${program})
    endif()
  endif()
endforeach()

# The libraries they load: every shared library of the platform layers.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/platform)
  orvane_targets_under(${PROJECT_SOURCE_DIR}/platform platform_targets)
  foreach(library IN LISTS platform_targets)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${library} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${library} LIBRARY DESTINATION ${ORVANE_INSTALL_LIBDIR})
      list(APPEND orvane_installed ${library})
    endif()
  endforeach()
endif()

# Everything above, built: what an install needs first (the install suite depends on it).
add_custom_target(orvane_installables)
if(orvane_installed)
  add_dependencies(orvane_installables ${orvane_installed})
endif()

# Menu entries and autostart entries of the two tray radios. Exec names the installed
# program by its full path, made at install time, so that an entry works for any prefix
# without the prefix's bin/ on PATH.
foreach(program orvane orvanelite)
  if(${program} IN_LIST orvane_installed)
    set(template ${PROJECT_SOURCE_DIR}/resources/desktop/${program}.desktop.in)
    set(entry ${CMAKE_BINARY_DIR}/install/${program}.desktop)
    install(CODE "
      set(ORVANE_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${ORVANE_INSTALL_BINDIR}/${program}\")
      configure_file(\"${template}\" \"${entry}\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
           FILES \"${entry}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/orvane/autostart\" TYPE FILE
           FILES \"${entry}\")")
  endif()
endforeach()

# The program icon, drawn from the tray icon of a selected station (resources/make_icons.py).
if(orvane_installed)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/hicolor/ DESTINATION share/icons/hicolor)
endif()

# The Debian package: `cpack -G DEB` in a build folder, or scripts/package.sh. It installs
# into /usr (the Exec lines above then name /usr/bin/...); its dependencies are the
# Debian packages that hold the libraries the programs and libraries need (dpkg-shlibdeps).
set(ORVANE_PACKAGE_MAINTAINER "Orvane developers <orvane@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "internet radio in the notification area")
set(CPACK_PACKAGE_DESCRIPTION
    "A small internet-radio receiver without a main window: five tray icons act as\n"
    "station buttons, a popup menu lists every station and Super+1 steps through them.\n"
    "The station list is a plain stations.ini under ~/.config.\n"
    "This package holds the tray radios orvane and orvanelite and the test form\n"
    "stationprobe, with their menu entries and icon.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install runs with DESTDIR under the staging folder and the prefix /usr, so that
# what the install makes (the Exec lines) names the paths of the installed package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform plugin, which no library links: the tray on a Wayland session.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${ORVANE_INSTALL_LIBDIR})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
