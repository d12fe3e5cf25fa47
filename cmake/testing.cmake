# GoogleTest: the system's library natively; built from its sources
# (LAUNCHER_GTEST_SOURCE_DIR, set by the windows preset) for the Windows
# build, so that the same unit tests run under wine.
enable_testing()
if(WIN32)
  set(LAUNCHER_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest's sources for the Windows build (Debian: /usr/src/googletest)")
  if(NOT EXISTS "${LAUNCHER_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "LAUNCHER_GTEST_SOURCE_DIR must name GoogleTest's sources (cmake --preset windows sets it)")
  endif()
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${LAUNCHER_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(LAUNCHER_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(LAUNCHER_GTEST GTest::gtest GTest::gtest_main)
endif()

# launcher_gtest_outcome(test): a GoogleTest run fails when a test in it
# skipped or when it ran no test at all (a filter that matches nothing). A
# configuration registers only the tests whose tools it promises, so a skip
# is always a missing tool or a broken test, never a pass.
function(launcher_gtest_outcome test)
  set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\];\\[==========\\] 0 tests from")
endfunction()

# launcher_add_test(name SOURCES ... LIBS ...): one test program, one ctest entry.
# Under the Windows build the test runs through the emulator set by the toolchain.
function(launcher_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${LAUNCHER_GTEST})
  add_test(NAME ${name} COMMAND ${name})
  launcher_gtest_outcome(${name})
endfunction()
