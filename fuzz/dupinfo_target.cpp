// Fuzz target: a duplicate-info file. quorl runs a stand-in zorp that leaves
// the input in place as zorplist.tmp, reads it into its name index and
// reports; conventional memory is kept small so that pages are swapped out
// (to XMS, or to the swap file under -d). The last byte picks the options.
// The report's counts must add up to the names read into the index.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "quorl/name_index.h"
#include "quorl/report.h"
#include "quorl/run.h"

namespace {

void body(void* context) {
    auto mode = *static_cast<std::uint8_t*>(context);
    std::vector<std::string> words{"quorl"};
    if (mode & 1) words.push_back("-d");
    if (mode & 2) words.push_back(mode & 4 ? "-ii" : "-i");
    if (mode & 8) words.push_back("-n");
    if (mode & 16) words.push_back(mode & 32 ? "-vv" : "-v");
    if (mode & 64) words.push_back("-q");
    words.push_back("c:");
    setenv("DOSDRIVES", "C=.", 1);
    setenv("DOSMEM", (mode & 128) ? "8" : "16", 1);
    setenv("XMSMEM", (mode & 1) ? "0" : "64", 1);
    platform::dos_startup();
    int code = fuzz::run_main(quorl::quorl_main, words);
    // Every name in the index is reported once: alone, first of its group,
    // or an extra copy.
    const quorl::ReportCounts& c = quorl::report_counts;
    std::uint32_t indexed = quorl::run_counters.files_read - quorl::index_state.files_ignored;
    if (c.unique_names + c.duplicated_names + c.extra_files != indexed)
        fuzz::finding("the report's counts do not add up to the names in the index");
    platform::dos_exit(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    fuzz::remove_file("pagefile.tmp");
    fuzz::write_file("zorplist.tmp", data, size);
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_isolated(body, &mode);
    return 0;
}
