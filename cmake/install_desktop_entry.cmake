# Run by `cmake --install`: writes the desktop entry with Exec holding the program's installed
# path, known only now (the --prefix given to the install), and installs it. Set beforehand:
# desktop_entry_template, desktop_entry_staged, desktop_entry_program (relative to the prefix
# unless absolute), desktop_entry_destination (likewise).
if(IS_ABSOLUTE "${desktop_entry_program}")
  set(program "${desktop_entry_program}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${desktop_entry_program}")
endif()
# The entry format's rules: inside a quoted argument " ` $ \ take a backslash; then every
# backslash of the value is doubled once more; a literal % is written %%.
string(REPLACE "\\" "\\\\" quoted "${program}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
endforeach()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(desktop_exec "\"${quoted}\"")
configure_file("${desktop_entry_template}" "${desktop_entry_staged}" @ONLY)

if(IS_ABSOLUTE "${desktop_entry_destination}")
  set(destination "${desktop_entry_destination}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${desktop_entry_destination}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${desktop_entry_staged}")
