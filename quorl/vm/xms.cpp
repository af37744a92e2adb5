// quorl's access to the XMS driver: INT 2Fh for detection, then each
// function through the driver's entry point. A call succeeds when AX = 1 on
// return; otherwise its status is the driver's error code in BL. Without a
// driver every call but xms_detect answers 1 and leaves its outputs alone.
#include "quorl/vm/xms.h"

namespace vm {

XmsCalls xms_calls = {platform::xms_int2f, platform::xms_call};

namespace {

platform::XmsEntry entry_point = 0;  // far code address from INT 2Fh 4310h
std::uint16_t present = 0;           // 0: no driver found

// Calls function `fn` with BX and DX; returns the status and leaves the
// registers in *r.
std::uint8_t call_driver(std::uint8_t fn, platform::XmsRegs* r) {
    r->ax = static_cast<std::uint16_t>(fn << 8);
    xms_calls.call(entry_point, r);
    return r->ax == 1 ? xms_ok : static_cast<std::uint8_t>(r->bx);
}

}  // namespace

std::uint8_t xms_detect() {
    platform::XmsEntry es_bx = 0;
    present = 0;
    if ((xms_calls.int2f(0x4300, &es_bx) & 0xFF) != 0x80) return 0;
    xms_calls.int2f(0x4310, &es_bx);
    entry_point = es_bx;
    present = 1;
    return 1;
}

void xms_forget() {
    present = 0;
    entry_point = 0;
}

std::uint8_t xms_query_free(std::uint16_t* largest_kb, std::uint16_t* total_kb) {
    if (!present) return xms_ok;
    platform::XmsRegs r{};
    call_driver(0x08, &r);
    *largest_kb = r.ax;
    *total_kb = r.dx;
    return static_cast<std::uint8_t>(r.bx);
}

std::uint8_t xms_alloc(std::uint16_t kb, std::uint16_t* handle) {
    if (!present) return xms_ok;
    platform::XmsRegs r{};
    r.dx = kb;
    std::uint8_t status = call_driver(0x09, &r);
    *handle = r.dx;
    return status;
}

std::uint8_t xms_realloc(std::uint16_t handle, std::uint16_t kb) {
    if (!present) return xms_ok;
    platform::XmsRegs r{};
    r.dx = handle;
    r.bx = kb;
    return call_driver(0x0F, &r);
}

std::uint8_t xms_free(std::uint16_t handle) {
    if (!present) return xms_ok;
    platform::XmsRegs r{};
    r.dx = handle;
    return call_driver(0x0A, &r);
}

std::uint8_t xms_move(const std::uint8_t* descriptor) {
    if (!present) return xms_ok;
    platform::XmsRegs r{};
    r.ds_si = descriptor;
    return call_driver(0x0B, &r);
}

}  // namespace vm
