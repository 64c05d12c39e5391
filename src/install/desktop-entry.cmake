# Install time: writes the menu entry with Exec at the installed program and
# installs it.
if(IS_ABSOLUTE "${QUILLMERE_BINDIR}")
  set(_exe "${QUILLMERE_BINDIR}/quillmere")
else()
  set(_exe "${CMAKE_INSTALL_PREFIX}/${QUILLMERE_BINDIR}/quillmere")
endif()
# The prefix was checked before anything was copied; an absolute bin folder
# was not.
include("${CMAKE_CURRENT_LIST_DIR}/prefix-check.cmake")
quillmere_check_name("${_exe}")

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
