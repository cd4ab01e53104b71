# Writes the linker version script of the shared library: the operations the
# public header marks with TK_EXPORT are global, every other symbol is local.
# Hidden visibility keeps the engine's own helpers out already; the script
# also keeps out what the compiler emits with default visibility on its own
# (instances of standard templates, their type information).
#
#   cmake -DHEADER=engine/include/tablekit.h -DOUTPUT=tablekit.map -P TableKitExports.cmake
if(NOT HEADER OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DHEADER=tablekit.h -DOUTPUT=FILE -P TableKitExports.cmake")
endif()

file(READ "${HEADER}" text)
# A declaration runs from TK_EXPORT at the start of a line to the first
# parenthesis; the name before that parenthesis is the operation's.
string(REGEX MATCHALL "\nTK_EXPORT[^;(]*\\(" declarations "\n${text}")
set(names "")
foreach(declaration IN LISTS declarations)
  if(NOT declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\($")
    message(FATAL_ERROR "${HEADER}: no operation name in '${declaration}'")
  endif()
  list(APPEND names "${CMAKE_MATCH_1}")
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER}: no TK_EXPORT declaration")
endif()
list(SORT names)

set(script "/* Generated from ${HEADER}: the exported operations. */\n{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND script "    ${name};\n")
endforeach()
string(APPEND script "  local:\n    *;\n};\n")

file(WRITE "${OUTPUT}" "${script}")
