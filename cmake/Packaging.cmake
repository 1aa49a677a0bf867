# What an install holds besides the programs (the manual pages, the licence and the change log, in
# the places Debian gives them), and `cpack -G DEB`, which turns an install under /usr into
# quillmark_<version>_<arch>.deb. Included from the top CMakeLists.txt after the programs.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_subdirectory(docs)

set(QUILLMARK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillmark)
set(QUILLMARK_PACKAGE_CONTACT "Quillmark developers <quillmark@users.noreply.invalid>")

# The licence, under the name Debian gives it, with a line on whose it is.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUILLMARK_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${QUILLMARK_DOC_DIR})

# The change log, in Debian's format, compressed without a time stamp.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/deb/changelog changelog
  COMMAND ${GZIP_PROGRAM} -9 -n -f changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/deb/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Compressing the change log"
  VERBATIM)
add_custom_target(quillmark_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${QUILLMARK_DOC_DIR})

# A stripped install (--strip, CPack) also drops the .comment and .note sections, which only name
# the tools that built the programs, as Debian's own packages do.
set(quillmark_programs quillmark-render)
if(QUILLMARK_BUILD_GUI)
  list(APPEND quillmark_programs quillmark)
endif()
foreach(program IN LISTS quillmark_programs)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_STRIP}]] --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillmark developers")
set(CPACK_PACKAGE_CONTACT ${QUILLMARK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the tag structure of HTML files")
set(CPACK_PACKAGE_DESCRIPTION [=[
Quillmark reads a file of HTML mark-up, builds a tree of tag items with a
tolerant, purely positional parser and shows either the inner texts of the
innermost closed elements, one per line, or an indented outline of the tags.
A tag is the span from a '<' to the first '>' after it, and a closing tag
gathers everything opened after its match, so no input is ever refused.

The package holds the Qt window, quillmark, which reads g2.txt from the folder
it starts in at every click, and quillmark-render, which writes the same
renderings, or the tag tree as JSON Lines, to standard output. Both read
UTF-8, UTF-16 and Windows-1252 and handle files of hundreds of megabytes,
nested millions of levels deep.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Installs with DESTDIR under the final prefix, so that the install-time paths (the menu entry's
# Exec) are those of the installed system, not of CPack's staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLMARK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) computes Depends from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's form asks for Tahoma, which Wine's fonts provide; a CJK font shows Chinese,
# Japanese and Korean text (typed or read) as letters rather than boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package checks are Debian's: not for a cross build for Windows.
if(QUILLMARK_TOP_LEVEL AND NOT QUILLMARK_FUZZ AND NOT WIN32)
  add_subdirectory(tests/package)
endif()
