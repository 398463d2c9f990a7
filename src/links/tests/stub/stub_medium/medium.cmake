# A medium that exists only in the stub test build (src/links/CMakeLists.txt, links_stub_media_test):
# a folder like any medium's, which the registry must take on its declaration alone.
tavo_links_medium(CommRtStubMedium TYPE 10 NAME "stub" WORD "STUB" CHOICE stub)
