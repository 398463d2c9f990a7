// A plain main for a fuzz target: feeds every file named on the command line (or every regular file
// of a named folder, in name order) to LLVMFuzzerTestOneInput once, as libFuzzer's -runs=0 would.
// It lets every build, whatever its compiler, replay the seed corpora under its own sanitizers.
// A target that crashes fails the run by its signal; a folder without files is an error, so that a
// corpus that went missing is not taken for one that passed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

namespace {

bool replay(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past it is the sanitizer's to see.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder or file>...\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path arg(argv[i]);
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> files;
            for (auto const& entry : fs::directory_iterator(arg, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            if (files.empty()) {
                std::fprintf(stderr, "fuzz replay: %s holds no input\n", arg.c_str());
                return 1;
            }
            for (auto const& f : files) {
                if (!replay(f)) return 1;
                ++replayed;
            }
        } else {
            if (!replay(arg)) return 1;
            ++replayed;
        }
    }
    std::printf("fuzz replay: %d input(s) replayed\n", replayed);
    return 0;
}
