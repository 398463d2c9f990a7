// libFuzzer target: a connections file from outside, read in every format the loader takes (text,
// JSON, tiny binary and MAT) into the list of exchanger connections (their modifiers included).
// Whatever the bytes, the load ends with a list or null, never a crash, an endless read or a
// leak; a list read is deleted.
#include "dil/connections/ConnectionDefinitions.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (!fuzz::writeInput("connections.input", data, size)) return 0;
    Path path((fuzz::folder() + "/connections.input").c_str());
    for (char const* format : {"text", "json", "tiny_bin", "mat"}) {
        SyncExchangerConnectionsList* list = loadConnectionsFile(path, String(format));
        delete list;
    }
    return 0;
}
