// Fuzz target: the outer drive of images inside drives. The input is a disk
// image (or, by the last byte, a CD volume from sector 16 on, its empty
// system area put in front) holding disk and CD images, archives of them,
// images inside those; zorp walks it with -i and archive members (-l) on,
// so every image it holds is entered and mutated with it. The last byte
// also picks whether the input is drive C: itself or a file DISK.IMG on a
// host drive C:, the walk and a few options (the description search only
// with the drive's own walk: it lists only entries with a description).
// The input must be byte for byte the same afterwards: it was only read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/zorp_child.h"

namespace {

// zorp's words for an input: the last byte picks the walk and options.
std::vector<std::string> words_for(std::uint8_t mode) {
    const char* walks[] = {"-30", "-31", "-32", "-30"};
    std::vector<std::string> words{"zorp", "-i", walks[mode & 3], mode & 16 ? "-ll" : "-l"};
    if ((mode & 3) == 3) words.push_back("-4");
    if (mode & 4) words.push_back("-b");
    if (mode & 8) words.push_back("-u");
    if (mode & 32) words.push_back("-w");
    words.push_back("c:");
    return words;
}

// The outer image: the input, or 16 empty sectors and the input (a CD).
std::vector<std::uint8_t> make_image(const std::uint8_t* data, std::size_t size) {
    std::uint8_t mode = size ? data[size - 1] : 0;
    std::vector<std::uint8_t> image;
    if (mode & 64) image.assign(16 * 2048, 0);
    image.insert(image.end(), data, data + size);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    std::uint8_t mode = size ? data[size - 1] : 0;
    const char* name = (mode & 128) ? "host/DISK.IMG" : "img";
    fuzz::make_dir("host");
    fuzz::remove_file((mode & 128) ? "img" : "host/DISK.IMG");
    fuzz::run_zorp_reading(name, make_image(data, size), (mode & 128) ? "C=host" : "C=img", words_for(mode));
    return 0;
}
