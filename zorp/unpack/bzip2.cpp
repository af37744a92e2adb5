// ZIP method 12, bzip2, through libbz2: the member's data are one whole
// bzip2 stream ("BZh" and its level, the blocks, the stream's CRC). libbz2
// checks each block's CRC and the stream's; the member's CRC-32 is checked
// by the run around the decoder.
#include <bzlib.h>

#include "zorp/unpack/decoders.h"

namespace unpack {

Status decode_bzip2(const Params&, Input& in, Output& out) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return Status::no_memory;
    Status status = Status::done;
    while (true) {
        if (z.avail_in == 0) {
            std::size_t n = 0;
            z.next_in = reinterpret_cast<char*>(in.take_buffered(&n));
            z.avail_in = static_cast<unsigned>(n);
        }
        bool no_input = z.avail_in == 0;
        z.next_out = reinterpret_cast<char*>(out.window);
        z.avail_out = Output::window_size;
        int r = BZ2_bzDecompress(&z);
        std::size_t made = Output::window_size - z.avail_out;
        if (out.emit(out.window, made) < made) {
            status = Status::too_long;
            break;
        }
        if (out.sink_failed) break;  // the sink wants no more (a search has its match)
        if (r == BZ_STREAM_END) break;
        if (r == BZ_MEM_ERROR) {
            status = Status::no_memory;
            break;
        }
        if (r != BZ_OK) {
            status = Status::corrupt;
            break;
        }
        if (no_input && made == 0) {
            status = Status::truncated;
            break;
        }
    }
    BZ2_bzDecompressEnd(&z);
    return status;
}

}  // namespace unpack
