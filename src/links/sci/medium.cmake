# This folder is a link medium: its sources join the links library and its table joins the media of the
# build (src/links/CMakeLists.txt).
tavo_links_medium(CommRtDolphinMedium)
