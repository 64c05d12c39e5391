# Checks an install prefix before anything is written into it. Included by
# begin.cmake at install time and run on its own by scripts/install.sh
# (cmake -DQUILLMERE_PREFIX=DIR -P prefix-check.cmake) before it builds.
#
# Refused: a control character in the path (a menu entry cannot hold it, and
# it is never meant), a symbolic link where the install would write (the
# prefix itself, a folder or a file below it: the install follows no link it
# did not make), and a folder that belongs to another user or that group or
# others may write to (someone else could swap what the install puts there).

# The reason first, plainly, then CMake's own error that stops the install.
function(quillmere_refuse why path)
  message(NOTICE "install: ${why}: ${path}\nNothing was installed.")
  message(FATAL_ERROR "The install was refused (see above).")
endfunction()

function(quillmere_check_name path)
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 _control)
  if(path MATCHES "[${_control}]")
    quillmere_refuse("the install folder contains a control character (such as a line break)" "${path}")
  endif()
endfunction()

# Owner and mode of an existing folder, through stat(1): CMake cannot ask.
# On Windows there are no such modes; the ACL of the folder is the user's
# affair there.
function(quillmere_check_folder path)
  if(IS_SYMLINK "${path}")
    quillmere_refuse("the install follows no symbolic link, and this is one" "${path}")
  endif()
  if(NOT IS_DIRECTORY "${path}")
    quillmere_refuse("this is in the way of an install folder and is not a folder" "${path}")
  endif()
  if(NOT UNIX)
    return()
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE _me OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND stat -c "%u %a" -- "${path}" OUTPUT_VARIABLE _stat OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _failed)
  if(_failed)
    quillmere_refuse("cannot read the owner and mode of" "${path}")
  endif()
  string(REPLACE " " ";" _stat "${_stat}")
  list(GET _stat 0 _owner)
  list(GET _stat 1 _mode)
  if(NOT _owner STREQUAL _me)
    quillmere_refuse("the install folder belongs to another user (uid ${_owner}, you are ${_me})" "${path}")
  endif()
  # The last two octal digits: group and others; 2 is the write bit.
  string(LENGTH "${_mode}" _len)
  math(EXPR _at "${_len} - 2")
  string(SUBSTRING "${_mode}" ${_at} 2 _go)
  if(_go MATCHES "[2367]")
    quillmere_refuse("the install folder may be written by group or others (mode ${_mode})" "${path}")
  endif()
endfunction()

# The prefix, then every folder and file below it that the install will write
# and that is already there.
function(quillmere_check_prefix root)
  quillmere_check_name("${root}")
  if(EXISTS "${root}" OR IS_SYMLINK "${root}")
    quillmere_check_folder("${root}")
  endif()
  foreach(dir IN LISTS ARGN)
    set(_path "${root}")
    string(REPLACE "/" ";" _parts "${dir}")
    foreach(part IN LISTS _parts)
      set(_path "${_path}/${part}")
      if(NOT EXISTS "${_path}" AND NOT IS_SYMLINK "${_path}")
        break()
      endif()
      quillmere_check_folder("${_path}")
    endforeach()
  endforeach()
endfunction()

function(quillmere_check_files root)
  foreach(file IN LISTS ARGN)
    if(IS_SYMLINK "${root}/${file}")
      quillmere_refuse("the install follows no symbolic link, and this is one" "${root}/${file}")
    endif()
    if(IS_DIRECTORY "${root}/${file}")
      quillmere_refuse("this is in the way of an installed file and is a folder" "${root}/${file}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quillmere_check_prefix("${QUILLMERE_PREFIX}")
endif()
