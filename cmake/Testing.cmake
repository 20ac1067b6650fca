# orvane_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...])
#
# One test executable per area, run by CTest as one test, so a suite that starts a
# server or a display does it once. LABELS sort the suites for the presets:
#   unit     in-process, no outside programs
#   peer     starts real peers on loopback (stream server, HTTP fault server)
#   desktop  starts Xvfb and a tray host
#   tsan     worth running under ThreadSanitizer (threaded code of our own)
find_package(GTest REQUIRED)

function(orvane_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvane_warnings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  if(NOT T_SOURCES MATCHES "main\\.cpp")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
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
