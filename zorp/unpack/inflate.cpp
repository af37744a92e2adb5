// ZIP method 8, deflating, through zlib's raw inflate (no zlib or gzip
// wrapper). The stream must end with its last block exactly at the
// declared size: bytes beyond it are too long, an early end is cut short.
#include <zlib.h>

#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

// One inflate state for every member a thread unpacks, reset between them
// rather than made anew (its 40 KB would otherwise go back and forth for
// each small member); streams run on several threads at once (zorp -t)
// each have their own.
thread_local z_stream shared_state{};
thread_local bool shared_ready = false;
thread_local bool shared_busy = false;

}  // namespace

Status decode_deflate(const Params&, Input& in, Output& out) {
    z_stream own{};
    bool shared = !shared_busy;
    z_stream& z = shared ? shared_state : own;
    if (shared && shared_ready) {
        if (inflateReset(&z) != Z_OK) return Status::no_memory;
    } else {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Status::no_memory;
        if (shared) shared_ready = true;
    }
    if (shared) shared_busy = true;
    z.next_in = nullptr;  // a reset keeps what the last member left unread
    z.avail_in = 0;
    Status status = Status::done;
    while (true) {
        if (z.avail_in == 0) {
            std::size_t n = 0;
            z.next_in = in.take_buffered(&n);
            z.avail_in = static_cast<uInt>(n);
        }
        bool no_input = z.avail_in == 0;
        z.next_out = out.window;
        z.avail_out = Output::window_size;
        int r = inflate(&z, Z_NO_FLUSH);
        std::size_t made = Output::window_size - z.avail_out;
        if (out.emit(out.window, made) < made) {
            status = Status::too_long;
            break;
        }
        if (r == Z_STREAM_END) break;
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
            status = Status::corrupt;
            break;
        }
        if (r == Z_MEM_ERROR) {
            status = Status::no_memory;
            break;
        }
        if (r == Z_BUF_ERROR && no_input && made == 0) {
            status = Status::truncated;
            break;
        }
        if (out.sink_failed) break;
    }
    if (shared) {
        shared_busy = false;
    } else {
        inflateEnd(&z);
    }
    return status;
}

}  // namespace unpack
