# This folder is a link medium: its sources join the links library and its table joins the media of the
# build (src/links/CMakeLists.txt). TYPE, NAME, WORD (COMM_RT) and CHOICE (the controller's --medium)
# are the registry's and the controller's only knowledge of it.
tavo_links_medium(CommRtUdpMedium TYPE 5 NAME "UDP" WORD "UDP/IP" CHOICE udp)
