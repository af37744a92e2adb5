// Fuzz target: a disk image. zorp lists every entry of drive C:, an image
// drive made of the input, with archive members (-l) and the description
// search (-4) on; the last byte picks the walk and a few options. The image
// must be byte for byte the same afterwards: it was only read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

void body(void* context) {
    auto* in = static_cast<Input*>(context);
    std::uint8_t mode = in->size ? in->data[in->size - 1] : 0;
    const char* walks[] = {"-30", "-31", "-32", "-31"};
    std::vector<std::string> words{"zorp", walks[mode & 3], "-l", "-4"};
    if (mode & 4) words.push_back("-e");
    if (mode & 8) words.push_back("-u");
    if (mode & 16) words.push_back("-ll");
    words.push_back(mode & 32 ? "c:*.*" : "c:");
    setenv("DOSDRIVES", (mode & 64) ? "C=img#1" : "C=img", 1);
    setenv("DOSMEM", "64", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    fuzz::write_file("img", data, size);
    Input in{data, size};
    fuzz::run_isolated(body, &in);
    std::vector<std::uint8_t> after = fuzz::read_file("img");
    if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0))
        fuzz::finding("the image was changed by a run that only read it");
    return 0;
}
