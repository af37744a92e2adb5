// quorl's run: the command line, running zorp in duplicate-info mode,
// reading the records back into the name index (as zorp writes them, but
// under -v), the report, the statistics
// and the clean-up that runs on every way out (normal end, error exits and
// the user's break).
#pragma once

#include <cstdint>

namespace quorl {

// Counts of the option letters; 0 = absent.
struct RunOptions {
    std::uint16_t d;  // swap to "pagefile.tmp", never XMS
    std::uint16_t i;  // 1: sizes must match too; 2: sizes and CRC-32
    std::uint16_t n;  // names only
    std::uint16_t q;  // statistics only
    std::uint16_t v;  // 1: spawning line and paging statistics; 2: echo every record
};
extern RunOptions run_options;

// Counters of the records read from the duplicate-info file.
struct RunCounters {
    std::uint32_t dirs_read;  // directory records (printed as vm::shown_directories)
    std::uint32_t files_read; // file records, ignored ones included
};
extern RunCounters run_counters;

int quorl_main(int argc, char* argv[]);

// Releases the swap store and deletes the temporary files; failures are
// ignored. Runs at every exit.
void cleanup();

// Formatted text to standard output and standard error, in order with
// everything else the program writes.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void err(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorl
