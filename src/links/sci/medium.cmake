# This folder is a link medium: its sources join the links library and its table joins the media of the
# build (src/links/CMakeLists.txt). TYPE, NAME, WORD (COMM_RT), CHOICE (the controller's --medium)
# and BOLT (it carries Bolt mode between machines: the late start-up keeps Bolt mode over it) are the
# registry's, the controller's and the executive's only knowledge of it.
tavo_links_medium(CommRtDolphinMedium TYPE 11 NAME "SCI" WORD "SCI" CHOICE sci BOLT)
