// A library kind's member's bytes (a RAR, 7z, CAB, tar, gzip, SZDD or KWAJ
// member): through the reader its walk set up, bounded by the member's
// declared size and checked as its format checks them.
#include "zorp/disk/archive.h"

namespace zorp {

unpack::Status library_member_bytes(const ArchiveMember& m, const unpack::Sink& sink, const char** why) {
    *why = nullptr;
    unpack::Status st = unpack::Status::read_failed;
    if (m.encrypted) {
        *why = "encrypted";
        return unpack::Status::unsupported;
    }
    if (m.data) st = m.data->read(m.data->context, sink, why);
    if (st != unpack::Status::done && !*why) *why = unpack::status_text(st);
    return st;
}

}  // namespace zorp
