# GoogleTest: the system's library natively; built from Debian's sources for
# the Windows build so that the same unit tests run under wine.
enable_testing()
if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(LAUNCHER_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(LAUNCHER_GTEST GTest::gtest GTest::gtest_main)
endif()

# launcher_add_test(name SOURCES ... LIBS ...): one test program, one ctest entry.
# Under the Windows build the test runs through the emulator set by the toolchain.
function(launcher_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${LAUNCHER_GTEST})
  add_test(NAME ${name} COMMAND ${name})
endfunction()
