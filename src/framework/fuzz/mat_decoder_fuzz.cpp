// libFuzzer target: the "mat" decoder over a file from outside, with a nesting-only translator and
// with the object translator over a small reflected tree (decoder_fuzz_common.h). The MAT reader
// reads files, so each input is written to a file of this process first. Whatever the bytes, a
// run ends with success or failure in bounded time: a shape the file cannot hold is refused from
// its header, and a variable ends at its first failed read.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "decoder_fuzz_common.h"

namespace {

std::string const& inputPath() {
    static std::string const path = [] {
        char const* dir = getenv("TMPDIR");
        return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/mat_decoder_fuzz_" +
               std::to_string(static_cast<long>(getpid())) + ".mat";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    fuzz::setUpOnce();
    std::string const& name = inputPath();
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) {
        std::remove(name.c_str());
        return 0;
    }
    Path path(name.c_str());
    {
        fuzz::NestingTranslator nesting;
        Decoder::parse(path, &nesting, String("mat"));
    }
    Objects root;
    Context context;
    context.set(&root, String());
    InstanceTranslator<Object> translator(&context);
    Decoder::parse(path, &translator, String("mat"));
    translator.discardCreated();
    std::remove(name.c_str());
    return 0;
}
