// libFuzzer target: the "tiny_bin" decoder over bytes from outside, with a nesting-only translator
// and with the object translator over a small reflected tree (decoder_fuzz_common.h).
#include "decoder_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    return fuzz::runDecoder(data, size, "tiny_bin");
}
