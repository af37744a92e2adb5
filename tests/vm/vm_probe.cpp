// A small driver of the pager and the store for the end-to-end failure
// tests: it runs one named scenario on the machine that DOSMEM and XMSMEM
// describe, with the swap store's release registered at exit as quorl's
// clean-up registers it, so that each report, its exit code and what is
// left on disk can be checked from the outside.
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "tests/vm/vm_fixture.h"

using namespace vm;
using vmtest::calls;

namespace {

const std::uint32_t directories = 7;
const std::uint32_t files = 12345;

void pages(int n) {
    for (int i = 0; i < n; ++i) vm_map(make_addr(vm_new_page(), 0))[0] = 1;
}

// Sets the machine up from the settings and the scenario's store inputs.
void machine(std::uint32_t length, std::uint16_t use_file) {
    calls = vmtest::CallLog{};
    vmtest::prepare_machine(platform::settings.dosmem_kb / 4, platform::settings.xmsmem_kb,
                          length, use_file);
    vm_set_progress(&directories, &files);
}

struct Scenario {
    const char* name;
    void (*run)();
};

const Scenario scenarios[] = {
    {"out-of-pages", [] { machine(0, 0); pages(1000); }},
    {"bad-address-1000", [] { machine(0, 0); pages(3); vm_map(make_addr(1000, 0)); }},
    {"bad-address-unused", [] { machine(0, 0); pages(3); vm_map(make_addr(4, 0x10)); }},
    {"bad-address-ffff", [] { machine(0, 0); vm_map(0xFFFF0001); }},
    {"panic", [] {
         machine(0, 0);
         pages(2);
         page_table[1].pins = page_table[2].pins = 1;
         vm_new_page();
     }},
    {"panic-on-map", [] {
         machine(0, 0);
         pages(3);
         page_table[2].pins = page_table[3].pins = 1;
         vm_map(make_addr(1, 0));
     }},
    {"alloc-a0", [] { machine(273000, 0); calls.fail_xms_function = 0x09; pages(3); }},
    {"alloc-a1", [] {
         machine(273000, 0);
         calls.fail_xms_function = 0x09;
         calls.xms_function_status = 0xA1;
         pages(3);
     }},
    {"realloc-a0", [] { machine(1000, 0); pages(3); }},
    {"realloc-a2", [] {
         machine(1000, 0);
         calls.fail_xms_function = 0x0F;
         calls.xms_function_status = 0xA2;
         pages(3);
     }},
    {"write-slot-5", [] { machine(273000, 0); calls.fail_block_write = 6; pages(8); }},
    {"read-error", [] {
         machine(273000, 0);
         calls.fail_block_read = 1;
         calls.move_status = 0xA3;
         pages(2);
         vm_map(make_addr(1, 0));
     }},
    {"file-open", [] { machine(0, 1); pages(2); }},
    {"file-open-injected", [] { machine(0, 1); calls.fail_create = 1; pages(2); }},
    {"file-write", [] { machine(0, 1); calls.fail_file_write = 2; pages(4); }},
    {"file-write-short", [] {
         machine(0, 1);
         calls.fail_file_write = 1;
         calls.short_write = true;
         pages(3);
     }},
    {"file-seek", [] { machine(0, 1); calls.fail_file_seek = 1; pages(3); }},
    {"file-read", [] {
         machine(0, 1);
         calls.fail_file_read = 1;
         calls.file_error = platform::err_read_fault;
         pages(2);
         vm_map(make_addr(1, 0));
     }},
    {"file-read-short", [] {
         machine(0, 1);
         calls.fail_file_read = 1;
         calls.short_read = true;
         pages(2);
         vm_map(make_addr(1, 0));
     }},
    {"swap-then-end", [] { machine(0, 0); pages(6); vm_print_stats(); }},
    {"file-swap-then-end", [] { machine(0, 1); pages(6); vm_print_stats(); }},
    {"swap-then-stay", [] { machine(0, 0); pages(6); std::_Exit(0); }},
};

}  // namespace

int main(int argc, char* argv[]) {
    platform::dos_startup();
    std::atexit(swap_release);
    if (argc != 2) return 2;
    for (const Scenario& s : scenarios) {
        if (std::strcmp(s.name, argv[1]) == 0) {
            s.run();
            platform::dos_exit(0);
        }
    }
    return 2;
}
