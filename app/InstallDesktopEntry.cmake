# Runs at install time: writes quillmark.desktop from QUILLMARK_DESKTOP_TEMPLATE with Exec set to
# the absolute path of the program under CMAKE_INSTALL_PREFIX, and installs it into the prefix's
# applications folder. QUILLMARK_BINDIR and QUILLMARK_DATADIR are relative to the prefix or
# absolute.
foreach(dir IN ITEMS BINDIR DATADIR)
  if(IS_ABSOLUTE "${QUILLMARK_${dir}}")
    set(full_${dir} "${QUILLMARK_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${QUILLMARK_${dir}}")
  endif()
endforeach()
set(program "${full_BINDIR}/quillmark")
cmake_path(NORMAL_PATH program)

# An Exec argument with a reserved character is quoted, and inside the quotes '"', '`', '$' and
# '\' take a backslash. The value is a desktop entry string as well, whose own escape doubles
# every backslash; '%' starts a field code unless doubled.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
set(QUILLMARK_DESKTOP_EXEC "${exec}")

# One work folder per program path, so that installs into different prefixes (the package test
# runs two at once) do not write the same file.
string(MD5 key "${program}")
set(entry "${QUILLMARK_DESKTOP_WORK_DIR}/${key}/quillmark.desktop")
configure_file("${QUILLMARK_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${full_DATADIR}/applications")
