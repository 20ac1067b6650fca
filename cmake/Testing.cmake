# orvane_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST n]
#                  [ENV ...] [SOUND] [ENTRIES entry=filter ...])
#
# One test executable per area, run by CTest as one test, so a suite that starts a
# server or a display does it once. LABELS sort the suites for the presets:
#   unit     in-process, no outside programs
#   peer     starts real peers on loopback (stream server, HTTP fault server)
#   desktop  starts Xvfb and a tray host
#   tsan     worth running under ThreadSanitizer (threaded code of our own)
# TIMEOUT is the normal build's limit in seconds (300 unless given); the sanitizer
# builds run slower and get a multiple of it. COST is roughly the seconds the suite
# takes: CTest starts the long suites first, so two cores stay busy to the end.
# ENTRIES splits tests off into CTest entries of their own (name and GoogleTest
# filter), so that a part of the suite that may be skipped shows as skipped: a suite
# main that returns 77 (streamkit::RunAllTestsShowingSkips) when tests were skipped and
# none failed is reported as "Skipped" by CTest. A suite that may skip cases and has no
# main of its own names streamkit_main in its LIBS: GoogleTest's own main returns 0 then.
# SOUND marks a suite that plays in real time through a sound device. Such a suite
# listens more than it computes (about a quarter of a core), so two of them may run
# at once, never more: each takes one of the two `realtime_sound` slots of
# cmake/ctest-resources.json, which the test presets hand to CTest. (Run without the
# presets, CTest ignores the slots.)
find_package(GTest REQUIRED)

function(orvane_add_gtest name)
  cmake_parse_arguments(T "SOUND" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENV;ENTRIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvane_warnings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  if(NOT T_SOURCES MATCHES "main\\.cpp" AND NOT "streamkit_main" IN_LIST T_LIBS)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(entries ${name})
  set(rest "")
  foreach(entry IN LISTS T_ENTRIES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 entry_name)
    list(GET parts 1 entry_filter)
    add_test(NAME ${entry_name} COMMAND ${name} --gtest_color=no --gtest_filter=${entry_filter})
    list(APPEND entries ${entry_name})
    string(REPLACE ":" ";" filters "${entry_filter}")
    list(APPEND rest ${filters})
  endforeach()
  if(rest)
    list(JOIN rest ":" rest)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no --gtest_filter=-${rest})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(ORVANE_SANITIZE MATCHES "thread")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  elseif(ORVANE_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set_tests_properties(${entries} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                             SKIP_RETURN_CODE 77)
  if(T_COST)
    set_tests_properties(${entries} PROPERTIES COST ${T_COST})
  endif()
  if(T_SOUND)
    set_tests_properties(${entries} PROPERTIES RESOURCE_GROUPS realtime_sound:1)
  endif()
  if(T_ENV)
    set_tests_properties(${entries} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  # The sanitizer presets build only the suites they run (see orvane_suite_targets).
  if(NOT "desktop" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ORVANE_SUITES_NO_DESKTOP ${name})
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ORVANE_SUITES_TSAN ${name})
  endif()
endfunction()

# Aggregate targets for the sanitizer builds, made once every suite is declared:
#   suites_no_desktop  every suite the asan preset runs (all but the desktop ones)
#   suites_tsan        every suite labelled tsan
# Building a suite builds what it runs too (its add_dependencies).
function(orvane_suite_targets)
  get_property(no_desktop GLOBAL PROPERTY ORVANE_SUITES_NO_DESKTOP)
  get_property(tsan GLOBAL PROPERTY ORVANE_SUITES_TSAN)
  add_custom_target(suites_no_desktop)
  add_custom_target(suites_tsan)
  if(no_desktop)
    add_dependencies(suites_no_desktop ${no_desktop})
  endif()
  if(tsan)
    add_dependencies(suites_tsan ${tsan})
  endif()
endfunction()
