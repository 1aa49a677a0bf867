# The viewer's place on the desktop: its icon (rendered from the SVG at build time, installed under
# hicolor and built into the program as the window's fallback icon), its menu entry and its
# AppStream metadata. Included from app/CMakeLists.txt, so that the icon files and the target that
# embeds them are made in the same directory.
find_program(RSVG_CONVERT_PROGRAM rsvg-convert REQUIRED)

set(quillmark_icon_sizes 48 256)
set(quillmark_icon_pngs)
foreach(size IN LISTS quillmark_icon_sizes)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/quillmark.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory icons/hicolor/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT_PROGRAM} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${CMAKE_CURRENT_SOURCE_DIR}/quillmark.svg
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/quillmark.svg
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND quillmark_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES quillmark.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# As ":/icons/hicolor/<size>x<size>/apps/quillmark.png", for an install whose icons the desktop's
# icon theme does not find.
qt_add_resources(quillmark quillmark_icons PREFIX /icons BASE ${CMAKE_CURRENT_BINARY_DIR}/icons
                 FILES ${quillmark_icon_pngs})

# The menu entry names the installed program by its absolute path, so that it starts from any
# prefix, whether or not the prefix's bin folder is on the desktop's PATH. The prefix is known only
# at install time (cmake --install --prefix, CPack), so the file is written and installed then.
install(CODE "block()
  set(QUILLMARK_DESKTOP_TEMPLATE [[${CMAKE_CURRENT_SOURCE_DIR}/quillmark.desktop.in]])
  set(QUILLMARK_DESKTOP_WORK_DIR [[${CMAKE_CURRENT_BINARY_DIR}/desktop-entries]])
  set(QUILLMARK_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(QUILLMARK_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/InstallDesktopEntry.cmake]])
endblock()")
install(FILES invalid.quillmark.Quillmark.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
