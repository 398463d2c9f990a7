cmake_minimum_required(VERSION 3.25)
# Reads a node table given inline (-DTEXT=..., lines separated by "|") with the build's reader, in
# script mode: a malformed table fails with the reader's message; a good one prints its nodes.
include(${CMAKE_CURRENT_LIST_DIR}/../GridTable.cmake)
string(REPLACE "|" "\n" _text "${TEXT}")
file(WRITE ${OUT}/grid_table.txt "${_text}\n")
tavo_read_grid_table(${OUT}/grid_table.txt _nodes _programs)
list(JOIN _nodes "," _n)
list(JOIN _programs "," _p)
message("nodes ${_n}; programs ${_p}")
