// Fuzz target: an archive file. zorp walks a host drive holding the input
// as ARCHIVE.ZIP, .ARJ or .LZH (by its signature, else by its first byte)
// with members of stored inner archives listed too (-ll).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

const char* archive_name(const std::uint8_t* data, std::size_t size) {
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') return "t/ARCHIVE.ZIP";
    if (size >= 2 && data[0] == 0x60 && data[1] == 0xEA) return "t/ARCHIVE.ARJ";
    if (size >= 5 && data[2] == '-' && data[3] == 'l') return "t/ARCHIVE.LZH";
    const char* names[] = {"t/ARCHIVE.ZIP", "t/ARCHIVE.ARJ", "t/ARCHIVE.LZH"};
    return names[size ? data[0] % 3 : 0];
}

void body(void* context) {
    auto mode = *static_cast<std::uint8_t*>(context);
    std::vector<std::string> words{"zorp", "-ll"};
    if (mode & 1) words.push_back("-b");
    if (mode & 2) words.push_back("-u");
    words.push_back(mode & 4 ? "c:*.*" : "c:");
    setenv("DOSDRIVES", "C=t", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    fuzz::make_dir("t");
    for (const char* old : {"t/ARCHIVE.ZIP", "t/ARCHIVE.ARJ", "t/ARCHIVE.LZH", "zorplist.tmp"})
        fuzz::remove_file(old);
    fuzz::write_file(archive_name(data, size), data, size);
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_isolated(body, &mode);
    return 0;
}
