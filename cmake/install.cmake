# What `cmake --install` puts where, the Debian package made of it, and the tests of both. Included at
# the end of the top CMakeLists.txt, so that every program target exists by then.

# A Windows build is handed out as a ZIP instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()

include(GNUInstallDirs)

# The window program is optional in a build (it needs Qt); the command-line program is always there.
set(KESTRAVA_INSTALLED_PROGRAMS kestrava-cli)
if(TARGET kestrava)
  list(APPEND KESTRAVA_INSTALLED_PROGRAMS kestrava)
endif()
install(TARGETS ${KESTRAVA_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry starts the window program; without it a menu would show a launcher that fails.
if(TARGET kestrava)
  install(FILES data/kestrava.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/kestrava.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES data/kestrava-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kestrava-cli)

# A man page carries the version and release date; Debian installs man pages compressed, and -n keeps the
# name and time out of the gzip header so that two builds give the same bytes.
function(kestrava_install_man_page program)
  set(page ${PROJECT_BINARY_DIR}/data/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/data/${program}.1.in ${page} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${page} ${page}.gz
    DEPENDS ${page}
    COMMENT "Compressing the man page of ${program}"
    VERBATIM)
  add_custom_target(${program}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
foreach(program IN LISTS KESTRAVA_INSTALLED_PROGRAMS)
  kestrava_install_man_page(${program})
endforeach()

set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_CONTACT "Kestrava maintainers <maintainers@kestrava.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "date camera pictures and clips by their Exif time and rename them")
if(TARGET kestrava)
  set(KESTRAVA_PACKAGED_PROGRAMS "the window program kestrava and the command-line\nprogram kestrava-cli")
else()
  set(KESTRAVA_PACKAGED_PROGRAMS "the command-line program kestrava-cli")
endif()
# CPack puts the summary first; this is the long description below it, in the control file's form.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrava finds the earliest Exif-style date in the first 4096 bytes of a
JPEG picture or AVI clip, sets the file's last-write time to it and renames
the file after that date in one of six patterns, with Western or Japanese era
years and an optional weekday. A taken name gets a letter; no file is ever
replaced. The untouched file is kept as .bak, and the new copy can leave out
the Exif segment. It works on one file or on every matching file of a folder.
.
This package holds ${KESTRAVA_PACKAGED_PROGRAMS}.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

if(KESTRAVA_BUILD_TESTS)
  add_test(NAME data.docs_agree_with_help
           COMMAND bash ${PROJECT_SOURCE_DIR}/data/docs_test.sh $<TARGET_FILE:kestrava-cli>
                   ${PROJECT_BINARY_DIR}/data/kestrava-cli.1
                   ${PROJECT_SOURCE_DIR}/data/kestrava-cli.bash)
endif()

find_program(KESTRAVA_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(KESTRAVA_BUILD_TESTS AND KESTRAVA_DESKTOP_FILE_VALIDATE)
  add_test(NAME data.desktop_entry_valid
           COMMAND ${KESTRAVA_DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/data/kestrava.desktop)
endif()

option(KESTRAVA_PACKAGE_TEST "Test the Debian package built from this tree (needs dpkg-dev)" OFF)
if(KESTRAVA_BUILD_TESTS AND KESTRAVA_PACKAGE_TEST)
  add_test(NAME data.debian_package
           COMMAND bash ${PROJECT_SOURCE_DIR}/data/package_test.sh ${PROJECT_BINARY_DIR}
                   "kestrava-cli (Kestrava) ${KESTRAVA_DISPLAY_VERSION} (${PROJECT_VERSION})"
                   ${KESTRAVA_INSTALLED_PROGRAMS})
  set_tests_properties(data.debian_package PROPERTIES LABELS package)
endif()
