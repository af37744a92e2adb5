// Fuzz target: a DESCRIPT.ION file. zorp's description search (-4) reads the
// input as the DESCRIPT.ION of a host drive that also holds a few of the
// files it may describe; the last byte picks the search's pattern.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

void body(void* context) {
    auto mode = *static_cast<std::uint8_t*>(context);
    const char* words_of_search[] = {"c:", "c:A", "c:*", "c:?*E*", "c:[A-Z]*", "c:X", "c:*.*", "c:FILE"};
    std::vector<std::string> words{"zorp", "-4"};
    if (mode & 8) words.push_back("-l");
    if (mode & 16) words.push_back("-m3");
    words.push_back(words_of_search[mode & 7]);
    setenv("DOSDRIVES", "C=t", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool made = false;
    fuzz::scratch_dir();
    if (!made) {
        fuzz::make_dir("t");
        fuzz::make_dir("t/SUB");
        for (const char* f : {"t/FILE.TXT", "t/A", "t/README", "t/SUB/DESCRIPT.ION"})
            fuzz::write_file(f, reinterpret_cast<const std::uint8_t*>("file.txt x\r\n"), 12);
        made = true;
    }
    fuzz::write_file("t/DESCRIPT.ION", data, size);
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_isolated(body, &mode);
    return 0;
}
