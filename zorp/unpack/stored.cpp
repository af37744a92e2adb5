// Stored members (ZIP 0, ARJ 0, LZH -lh0- and -lz4-): the packed bytes are
// the plain bytes; more of them than the declared size is too long.
#include "zorp/unpack/decoders.h"

namespace unpack {

Status decode_stored(const Params&, Input& in, Output& out) {
    while (true) {
        if (in.at == in.length && !in.refill()) return Status::done;
        std::size_t n = in.length - in.at;
        std::size_t taken = out.emit(in.buffer + in.at, n);
        in.at += taken;
        if (taken < n) return Status::too_long;
    }
}

}  // namespace unpack
