# Copies the generated network files (*.tavo) from SRC into DST.
file(GLOB _files ${SRC}/*.tavo)
foreach(_f ${_files})
  file(COPY ${_f} DESTINATION ${DST})
endforeach()
