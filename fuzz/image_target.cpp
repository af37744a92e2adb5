// Fuzz target: a disk image. zorp lists every entry of drive C:, an image
// drive made of the input, with archive members (-l) and the description
// search (-4) on; the last byte picks the walk and a few options. The image
// must be byte for byte the same afterwards: it was only read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/zorp_child.h"

namespace {

// zorp's words for an input: the last byte picks the walk and options.
std::vector<std::string> words_for(std::uint8_t mode) {
    const char* walks[] = {"-30", "-31", "-32", "-31"};
    std::vector<std::string> words{"zorp", walks[mode & 3], "-l", "-4"};
    if (mode & 4) words.push_back("-e");
    if (mode & 8) words.push_back("-u");
    if (mode & 16) words.push_back("-ll");
    words.push_back(mode & 32 ? "c:*.*" : "c:");
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_zorp_reading("img", std::vector<std::uint8_t>(data, data + size), (mode & 64) ? "C=img#1" : "C=img",
                           words_for(mode));
    return 0;
}
