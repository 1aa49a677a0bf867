# The Windows viewer's resources: the icon, rendered from quillmark.svg at build time in the
# sizes Windows shows (16 to 256 px) and joined into one .ico by ImageMagick; the manifest; and
# the version record, both with the version that project() gives. Included from
# app/CMakeLists.txt; leaves the resource script in QUILLMARK_WINDOWS_RESOURCES.
find_program(RSVG_CONVERT_PROGRAM rsvg-convert REQUIRED)
# ImageMagick 6 as Debian installs it; its versioned name first, so that a stand-in called
# convert elsewhere on the path is not taken.
find_program(QUILLMARK_IMAGEMAGICK NAMES convert-im6.q16 convert-im6 convert REQUIRED
             PATHS /usr/bin NO_DEFAULT_PATH)

set(QUILLMARK_ICON ${CMAKE_CURRENT_BINARY_DIR}/quillmark.ico)
set(icon_pngs)
foreach(size IN ITEMS 16 24 32 48 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${RSVG_CONVERT_PROGRAM} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${CMAKE_CURRENT_SOURCE_DIR}/quillmark.svg
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/quillmark.svg
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_command(
  OUTPUT ${QUILLMARK_ICON}
  COMMAND ${QUILLMARK_IMAGEMAGICK} ${icon_pngs} ${QUILLMARK_ICON}
  DEPENDS ${icon_pngs}
  COMMENT "Joining the icons into quillmark.ico"
  VERBATIM)

set(QUILLMARK_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/quillmark.manifest)
configure_file(quillmark.manifest.in ${QUILLMARK_MANIFEST} @ONLY)
if(PROJECT_VERSION_TWEAK STREQUAL "")
  set(PROJECT_VERSION_TWEAK 0)
endif()
set(QUILLMARK_WINDOWS_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/quillmark.rc)
configure_file(quillmark.rc.in ${QUILLMARK_WINDOWS_RESOURCES} @ONLY)
set_source_files_properties(${QUILLMARK_WINDOWS_RESOURCES} PROPERTIES
                            OBJECT_DEPENDS "${QUILLMARK_ICON};${QUILLMARK_MANIFEST}")
