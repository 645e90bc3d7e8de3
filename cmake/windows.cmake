# The tests of a Windows build (cmake/mingw-w64-x86_64.cmake): GoogleTest from Debian's sources, built
# with the program's own compiler, and Wine to run the test programs.

# Debian ships no GoogleTest built for Windows, only its sources (package googletest).
set(KESTRAVA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
if(NOT EXISTS ${KESTRAVA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KESTRAVA_GOOGLETEST_SOURCE_DIR}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# SYSTEM: its headers, seen by every test, are held to GoogleTest's warnings, not to this project's.
add_subdirectory(${KESTRAVA_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# CTest starts every Windows test program through scripts/wine-run.sh, in a Wine prefix of this build.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(KESTRAVA_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${KESTRAVA_WINE_PREFIX})
endif()
