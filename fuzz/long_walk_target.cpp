// Fuzz target: the long-name walk (-w) of a FAT image or, by the last
// byte, a CD volume from sector 16 on (its empty system area put in front).
// Each input is copied out twice, by the long-name walk and by the short
// one, both walking by find-first (-32), with archive members (-l) as the
// last byte says: whatever long names an image holds (names equal to a
// neighbour's short name, ".", "..", case twins), the long walk must end,
// leave the image as it was and copy out the very bytes the short walk
// copies -- the same files, whatever they are named. A run that named a
// path too long or a copy it could not make is left uncompared: those
// limits differ between long and short paths.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

struct Run {
    const char* drives;
    std::vector<std::string> words;
    std::string err_file;
};

void body(void* context) {
    auto* run = static_cast<Run*>(context);
    int fd = open(run->err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && !std::getenv("ZQ_FUZZ_SHOW")) dup2(fd, 2);
    setenv("DOSDRIVES", run->drives, 1);
    setenv("DOSMEM", "64", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, run->words));
}

// The contents of every file below dir, sorted.
std::vector<std::string> contents(const std::string& dir) {
    std::vector<std::string> all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string rel = it->path().lexically_relative(fuzz::scratch_dir()).string();
        std::vector<std::uint8_t> bytes = fuzz::read_file(rel.c_str());
        all.emplace_back(bytes.begin(), bytes.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

bool says_a_limit(const char* err_name) {
    std::vector<std::uint8_t> e = fuzz::read_file(err_name);
    std::string text(e.begin(), e.end());
    return text.find("Path too long") != std::string::npos || text.find("Can't copy") != std::string::npos ||
           text.find("Sorry, out of memory") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    std::uint8_t mode = size ? data[size - 1] : 0;
    std::vector<std::uint8_t> image;
    if (mode & 64) image.assign(16 * 2048, 0);
    image.insert(image.end(), data, data + size);
    fuzz::write_file("img", image.data(), image.size());
    std::error_code ec;
    std::filesystem::remove_all(fuzz::in_scratch("long"), ec);
    std::filesystem::remove_all(fuzz::in_scratch("short"), ec);
    Run long_run{"C=img", {"zorp", "-w", "-32", "-o", "long"}, fuzz::in_scratch("long.err")};
    Run short_run{"C=img", {"zorp", "-32", "-o", "short"}, fuzz::in_scratch("short.err")};
    for (Run* r : {&long_run, &short_run}) {
        if (mode & 1) r->words.push_back("-l");
        r->words.push_back("c:");
    }
    fuzz::run_isolated(body, &long_run);
    if (fuzz::read_file("img") != image) fuzz::finding("the image was changed by a run that only read it");
    fuzz::run_isolated(body, &short_run);
    if (says_a_limit("long.err") || says_a_limit("short.err")) return 0;
    if (contents(fuzz::in_scratch("long")) != contents(fuzz::in_scratch("short")))
        fuzz::finding("-w copied out other bytes than the short-name walk");
    return 0;
}
