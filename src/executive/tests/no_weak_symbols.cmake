cmake_minimum_required(VERSION 3.25)
# Fails when an archive of the executive defines or refers to a C symbol weakly: such a symbol
# lets a program that lacks the real definition link and run on a stand-in without a word.
# Compiler-made weak symbols (inline functions, templates and their guards, mangled; the
# personality references, DW.ref.*) are the language's own and pass.
# Usage: cmake -DNM=<nm> "-DARCHIVES=<a;b;...>" -P no_weak_symbols.cmake
set(_found "")
foreach(_a ${ARCHIVES})
  if(NOT EXISTS "${_a}")
    message(FATAL_ERROR "no archive ${_a}")
  endif()
  execute_process(COMMAND ${NM} -A "${_a}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${_a}: ${_err}")
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_l ${_lines})
    if(_l MATCHES " [WVwv] ([^ ]+)$")
      set(_name "${CMAKE_MATCH_1}")
      if(NOT _name MATCHES "^_Z" AND NOT _name MATCHES "^DW\\.ref\\.")
        string(APPEND _found "  ${_l}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "weak C symbols in the executive (a stand-in would hide a missing definition):\n${_found}")
endif()
message("no weak C symbol in ${ARCHIVES}")
