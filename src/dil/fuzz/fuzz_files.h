// Shared by the file fuzz targets of this layer: the readers take a path, so each input is written
// to one file in a private temporary folder (made once per process, removed at exit) and read from
// there. Logging is silenced: a refused input is the expected outcome of most runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/Log.h"

namespace fuzz {

inline std::string const& folder() {
    static std::string made = [] {
        Log::disable(String("console"), String("*"), 0xffff);
        char pattern[] = "/tmp/tavo_dil_fuzz_XXXXXX";
        std::string path = ::mkdtemp(pattern) != nullptr ? pattern : "";
        return path;
    }();
    return made;
}

// Writes the input to folder()/name; false when it cannot (the run is then skipped).
inline bool writeInput(char const* name, uint8_t const* data, size_t size) {
    if (folder().empty()) return false;
    std::string path = folder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool whole = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && whole;
}

}  // namespace fuzz
