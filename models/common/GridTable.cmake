# The grid's node table (models/grid_nodes.txt): one "<node> <subsystem> <program>" line per node,
# the master first. The runner reads the same table (platform/controller/tavo_grid.py).

# tavo_read_grid_table(<table> <nodes var> <programs var>): the table's nodes and programs in line
# order; a malformed line or a table without a slave fails the configure, naming the file and line.
function(tavo_read_grid_table table nodes_var programs_var)
  if(NOT EXISTS ${table})
    message(FATAL_ERROR "The grid's node table ${table} does not exist")
  endif()
  file(STRINGS ${table} _lines)
  set(_nodes)
  set(_programs)
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    string(REGEX REPLACE "#.*" "" _entry "${_line}")
    string(STRIP "${_entry}" _entry)
    if(_entry STREQUAL "")
      continue()
    endif()
    if(NOT _entry MATCHES "^([0-9]+)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+([A-Za-z_][A-Za-z0-9_]*)$")
      string(SUBSTRING "${_entry}" 0 60 _excerpt)
      message(FATAL_ERROR "${table}:${_number}: \"${_excerpt}\" is not <node> <subsystem> <program>")
    endif()
    set(_node ${CMAKE_MATCH_1})
    set(_program ${CMAKE_MATCH_2})
    if(_node LESS 1 OR _node GREATER 255)
      message(FATAL_ERROR "${table}:${_number}: node ${_node} is not a number from 1 to 255")
    endif()
    if(_node IN_LIST _nodes)
      message(FATAL_ERROR "${table}:${_number}: node ${_node} is listed twice")
    endif()
    list(APPEND _nodes ${_node})
    list(APPEND _programs ${_program})
  endforeach()
  list(LENGTH _nodes _count)
  if(_count LESS 2)
    message(FATAL_ERROR "${table} lists no slave: want the master's line and one line per slave")
  endif()
  set(${nodes_var} ${_nodes} PARENT_SCOPE)
  set(${programs_var} ${_programs} PARENT_SCOPE)
endfunction()

# tavo_write_grid_slaves(<table> <folder>): writes <folder>/grid_slaves.h, the master's slave list
# as X-macro lists (rewritten only when it changes, so an unchanged table rebuilds nothing):
#   TAVO_GRID_NUM_SLAVES            the number of slaves
#   TAVO_GRID_SLAVES(X, a)          X(a, k, node) for the k-th slave (from 1) in table order: the
#                                   master's receive links Receive_<k>
#   TAVO_GRID_SENDS(X, a)           X(a, n, node) for the send link Send<n>, n = node + 1, in the
#                                   text order of the names (Send10 before Send4), the model's
#                                   sorted order of the send subsystems
#   TAVO_GRID_SENDS_REVERSED(X, a)  the same, last first (the order of their work vectors)
function(tavo_write_grid_slaves table folder)
  tavo_read_grid_table(${table} _nodes _programs)
  list(REMOVE_AT _nodes 0)
  list(LENGTH _nodes _count)
  set(_receives "")
  set(_k 0)
  set(_names)
  foreach(_node IN LISTS _nodes)
    math(EXPR _k "${_k} + 1")
    string(APPEND _receives " \\\n    X(a, ${_k}, ${_node})")
    math(EXPR _n "${_node} + 1")
    list(APPEND _names "${_n}")
  endforeach()
  list(SORT _names COMPARE STRING)
  set(_sends "")
  set(_reversed "")
  foreach(_n IN LISTS _names)
    math(EXPR _node "${_n} - 1")
    string(APPEND _sends " \\\n    X(a, ${_n}, ${_node})")
    set(_reversed " \\\n    X(a, ${_n}, ${_node})${_reversed}")
  endforeach()
  file(RELATIVE_PATH _shown ${PROJECT_SOURCE_DIR} ${table})
  set(_text "// The master's slaves, generated from ${_shown} by models/common/GridTable.cmake:
// edit the table, not this file.
#pragma once

#define TAVO_GRID_NUM_SLAVES ${_count}
#define TAVO_GRID_SLAVES(X, a)${_receives}
#define TAVO_GRID_SENDS(X, a)${_sends}
#define TAVO_GRID_SENDS_REVERSED(X, a)${_reversed}
")
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/grid_slaves.h.new "${_text}")
  configure_file(${folder}/grid_slaves.h.new ${folder}/grid_slaves.h COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
endfunction()
