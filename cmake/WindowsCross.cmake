# What a cross build for Windows (cmake/toolchain-mingw64.cmake) needs besides the compiler:
# CLI11 and GoogleTest without the host's /usr/include, and Wine to run the test programs.

# <windows.h> without its min and max macros, which would break std::min and std::max.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

# CLI11 is header-only. Only its own folder is linked into the build tree, so that the cross
# compiler never sees the host's other headers.
set(QUILLMARK_CLI11_DIR "/usr/include/CLI" CACHE PATH "The host's CLI11 header folder")
set(QUILLMARK_CROSS_INCLUDE "${CMAKE_BINARY_DIR}/cross-include")
file(MAKE_DIRECTORY "${QUILLMARK_CROSS_INCLUDE}")
file(CREATE_LINK "${QUILLMARK_CLI11_DIR}" "${QUILLMARK_CROSS_INCLUDE}/CLI" SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${QUILLMARK_CROSS_INCLUDE}")

# GoogleTest from Debian's sources, built with the cross compiler.
set(QUILLMARK_GOOGLETEST_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory("${QUILLMARK_GOOGLETEST_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL
                 SYSTEM)

# Test programs run under Wine, in a prefix of their own inside the build folder.
set(QUILLMARK_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${QUILLMARK_WINEPREFIX}")

# Wine takes the ANSI code page from the locale (en_US 1252, ru_RU 1251, ja_JP 932), and only
# from one that the C library knows. The tests of the code pages make those locales in the build
# tree and point LOCPATH at it, so the host's own locales do not matter.
set(QUILLMARK_LOCPATH "${CMAKE_BINARY_DIR}/locales")
set(QUILLMARK_TEST_LOCALES en_US ru_RU ja_JP)
set(locale_files)
foreach(locale IN LISTS QUILLMARK_TEST_LOCALES)
  set(made "${QUILLMARK_LOCPATH}/${locale}.UTF-8/LC_CTYPE")
  add_custom_command(OUTPUT "${made}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QUILLMARK_LOCPATH}"
    COMMAND localedef -i ${locale} -f UTF-8 "${QUILLMARK_LOCPATH}/${locale}.UTF-8"
    COMMENT "Making the locale ${locale}.UTF-8 for the code-page tests" VERBATIM)
  list(APPEND locale_files "${made}")
endforeach()
add_custom_target(quillmark_test_locales ALL DEPENDS ${locale_files})
