// The drive targets' common run: zorp in a child, the image checked after.
#include "fuzz/zorp_child.h"

#include <cstdlib>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace fuzz {

namespace {

struct ZorpRun {
    const char* drives;
    const std::vector<std::string>* words;
};

void zorp_body(void* context) {
    auto* run = static_cast<ZorpRun*>(context);
    setenv("DOSDRIVES", run->drives, 1);
    setenv("DOSMEM", "64", 1);
    platform::dos_startup();
    platform::dos_exit(run_main(zorp::zorp_main, *run->words));
}

}  // namespace

void run_zorp_reading(const char* name, const std::vector<std::uint8_t>& image, const char* drives,
                      const std::vector<std::string>& words) {
    write_file(name, image.data(), image.size());
    ZorpRun run{drives, &words};
    run_isolated(zorp_body, &run);
    if (read_file(name) != image) finding("the image was changed by a run that only read it");
}

}  // namespace fuzz
