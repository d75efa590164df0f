# Writes the notices file of the window's fonts: for each face, a heading and
# the face's own licence text as its package ships it.
#   OUT    the file to write
#   PARTS  heading|licence file|heading|licence file...
string(REPLACE "|" ";" _parts "${PARTS}")
string(CONCAT _text "corvane draws its text with these fonts, compiled into the program.\n"
          "Each is licensed under the SIL Open Font License, Version 1.1, as follows.\n")
list(LENGTH _parts _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _parts ${_i} _heading)
  list(GET _parts ${_j} _file)
  file(READ "${_file}" _licence)
  string(APPEND _text "\n==== ${_heading} ====\n\n${_licence}")
endforeach()
file(WRITE "${OUT}.tmp" "${_text}")
file(RENAME "${OUT}.tmp" "${OUT}")
