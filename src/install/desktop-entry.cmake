# Install time: writes the menu entry with Exec at the installed program and
# installs it.
if(IS_ABSOLUTE "${QUILLMERE_BINDIR}")
  set(_exe "${QUILLMERE_BINDIR}/quillmere")
else()
  set(_exe "${CMAKE_INSTALL_PREFIX}/${QUILLMERE_BINDIR}/quillmere")
endif()
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 _control)
if(_exe MATCHES "[${_control}]")
  message(FATAL_ERROR "The install folder contains a control character, which a menu entry cannot hold: ${_exe}")
endif()

# Quoted as the desktop entry format asks for an Exec argument with reserved
# characters; then the backslashes once more, since the value is itself an
# escaped string. A literal % is written %%.
set(_arg "${_exe}")
if(_arg MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" _arg "${_arg}")
  string(REPLACE "\"" "\\\"" _arg "${_arg}")
  string(REPLACE "`" "\\`" _arg "${_arg}")
  string(REPLACE "$" "\\$" _arg "${_arg}")
  set(_arg "\"${_arg}\"")
endif()
string(REPLACE "%" "%%" _arg "${_arg}")
string(REPLACE "\\" "\\\\" QUILLMERE_DESKTOP_EXEC "${_arg}")

configure_file("${QUILLMERE_DESKTOP_IN}" "${QUILLMERE_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLMERE_APPS_DIR}" TYPE FILE FILES "${QUILLMERE_DESKTOP_OUT}")
