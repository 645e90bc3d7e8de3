# The Windows build is handed out as a ZIP and as an installer (cmake/nsis/NSIS.template.in), both made of
# what these rules install: the window, the command-line program and a short readme in Japanese and in
# English, side by side at the top of the archive, since Explorer's "Extract All" already makes a folder
# named after the ZIP.
if(TARGET kestrava-cli)
  install(TARGETS kestrava-cli RUNTIME DESTINATION .)
endif()
if(TARGET kestrava)
  install(TARGETS kestrava RUNTIME DESTINATION .)
endif()

# The readmes as Notepad reads them everywhere: UTF-8 with a byte-order mark (without it, Notepad before
# Windows 10 takes the machine's code page, CP932 on a Japanese Windows) and CR LF line ends (without CR
# it shows one long line). The sources stay plain UTF-8 text with LF.
string(ASCII 239 187 191 KESTRAVA_UTF8_BOM)
set(KESTRAVA_WINDOWS_READMES)
foreach(language ja en)
  set(source ${PROJECT_SOURCE_DIR}/docs/windows/README-${language}.txt.in)
  set(readme ${PROJECT_BINARY_DIR}/windows/README-${language}.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  file(CONFIGURE OUTPUT ${readme} CONTENT "${KESTRAVA_UTF8_BOM}${text}" @ONLY NEWLINE_STYLE CRLF)
  list(APPEND KESTRAVA_WINDOWS_READMES ${readme})
endforeach()
install(FILES ${KESTRAVA_WINDOWS_READMES} DESTINATION .)

set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_FILE_NAME kestrava-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP NSIS)
# The installer: CPack stages the files and lists them for the uninstaller; the script is the project's
# own (cmake/nsis), a 64-bit one in Japanese and English.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
set(CPACK_KESTRAVA_NSIS_DIR ${PROJECT_SOURCE_DIR}/cmake/nsis)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestrava)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Kestrava)
set(CPACK_NSIS_PACKAGE_NAME "Kestrava ${KESTRAVA_DISPLAY_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Kestrava ${KESTRAVA_DISPLAY_VERSION}")
include(CPack)

if(NOT KESTRAVA_BUILD_TESTS)
  return()
endif()

# Every program must start on a Windows machine from its folder alone: it may load only the system's own
# DLLs, never the compiler's run-times (libstdc++, libgcc, winpthread). Checked on the files themselves,
# since Wine would find such a DLL where a user's Windows would not.
find_program(KESTRAVA_MINGW_OBJDUMP NAMES ${KESTRAVA_MINGW_TRIPLET}-objdump x86_64-w64-mingw32-objdump REQUIRED)
get_property(KESTRAVA_WINDOWS_PROGRAMS GLOBAL PROPERTY KESTRAVA_TEST_PROGRAMS)
foreach(program kestrava kestrava-cli)
  if(TARGET ${program})
    list(PREPEND KESTRAVA_WINDOWS_PROGRAMS ${program})
  endif()
endforeach()
list(TRANSFORM KESTRAVA_WINDOWS_PROGRAMS REPLACE "(.+)" "$<TARGET_FILE:\\1>")
add_test(NAME data.windows_programs_need_only_system_dlls
         COMMAND bash ${PROJECT_SOURCE_DIR}/data/windows_imports_test.sh ${KESTRAVA_MINGW_OBJDUMP}
                 ${KESTRAVA_WINDOWS_PROGRAMS})

add_test(NAME data.windows_readmes_are_utf8_with_bom_and_crlf
         COMMAND bash ${PROJECT_SOURCE_DIR}/data/windows_readme_test.sh ${KESTRAVA_WINDOWS_READMES})
