// Speed of quorl's virtual memory: random vm_map calls over all 999 pages
// on the conventional memory that DOSMEM gives (480 KB, 120 frames, unless
// set), the evicted pages going to XMS or, with -d, to "pagefile.tmp" in
// the current directory; then vm_map of a page that is already resident.
//
//   build/bench_vm [-d] [maps]
//
// Prints page faults per second for clean pages (read back, given up
// without a write) and for dirty ones (written back at every eviction), and
// the time of one vm_map on a resident page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/dos.h"
#include "quorl/vm/pager.h"
#include "quorl/vm/swap_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Random maps over pages 1..999; with `dirty` every mapped page is changed.
void random_maps(long maps, bool dirty) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> page(1, 999);
    std::int32_t faults_before = vm::vm_stats.page_swaps;
    auto t = Clock::now();
    for (long i = 0; i < maps; ++i) {
        auto p = static_cast<vm::PageNumber>(page(rng));
        std::uint8_t* b = vm::vm_map(vm::make_addr(p, static_cast<std::uint16_t>(i & 0xFFE)));
        if (dirty) {
            ++*b;
            vm::page_table[p].dirty = 1;
        }
    }
    double s = seconds_since(t);
    double faults = vm::vm_stats.page_swaps - faults_before;
    double n = static_cast<double>(maps);
    std::printf("%-6s pages: %ld maps, %.0f faults (%.1f%%), %.0f faults/s, %.2f us/fault\n",
                dirty ? "dirty" : "clean", maps, faults, 100.0 * faults / n, faults / s,
                1e6 * s / faults);
    std::fflush(stdout);
}

void resident_maps(long maps) {
    vm::VirtAddr a = vm::make_addr(1, 0);
    vm::vm_map(a);  // resident from here on
    auto t = Clock::now();
    unsigned sum = 0;
    for (long i = 0; i < maps; ++i) sum += *vm::vm_map(a + static_cast<vm::VirtAddr>(i & 0xFFF));
    double s = seconds_since(t);
    std::printf("resident vm_map: %ld maps, %.2f ns each (sum %u)\n", maps, 1e9 * s / static_cast<double>(maps), sum);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::dos_startup();
    std::atexit(vm::swap_release);
    bool use_file = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    long maps = argc > 1 + use_file ? std::atol(argv[1 + use_file]) : 200000;
    vm::swap_setup(999u * 2730u, use_file ? 1 : 0);  // input that estimates 999 pages
    vm::vm_init();
    for (int i = 0; i < 999; ++i) vm::vm_map(vm::make_addr(vm::vm_new_page(), 0))[0] = 1;
    std::printf("store: %s, frames: %d\n", use_file ? "pagefile.tmp" : "XMS",
                999 - vm::vm_stats.swap_outs);
    random_maps(maps, false);
    random_maps(maps, true);
    resident_maps(maps * 500);
    std::fflush(stdout);
    vm::vm_print_stats();
    return 0;
}
