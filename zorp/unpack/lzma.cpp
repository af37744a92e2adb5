// ZIP method 14, LZMA, through liblzma's raw decoder. The member's data:
//   0           2                 4            4 + n
//   +-----------+-----------------+------------+-------------
//   | version   | properties size | properties | LZMA stream
//   +-----------+-----------------+------------+-------------
// The properties are LZMA's five bytes (lc/lp/pb and the dictionary size).
// ZIP flag bit 1 says an end marker closes the stream; without one the
// stream ends at the declared size, where the decoder is stopped.
#include <lzma.h>

#include <cstdlib>

#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

constexpr std::uint64_t memory_limit = 256u << 20;  // a dictionary beyond it is refused

}  // namespace

Status decode_lzma(const Params& p, Input& in, Output& out) {
    std::uint8_t head[9];
    for (std::uint8_t& b : head) b = in.byte();
    if (in.past_end) return Status::truncated;
    if (head[2] != 5 || head[3] != 0) return Status::unsupported;
    lzma_filter filters[2] = {};
#ifdef LZMA_FILTER_LZMA1EXT
    filters[0].id = LZMA_FILTER_LZMA1EXT;
#else
    filters[0].id = LZMA_FILTER_LZMA1;
#endif
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) return Status::corrupt;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // No dictionary larger than the member is needed.
    if (options->dict_size > p.size) options->dict_size = p.size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : static_cast<std::uint32_t>(p.size);
#ifdef LZMA_FILTER_LZMA1EXT
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(p.size);
    options->ext_size_high = static_cast<std::uint32_t>(p.size >> 32);
#endif
    Status status = Status::done;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder_memusage(filters) > memory_limit) {
        status = Status::no_memory;
    } else if (lzma_raw_decoder(&z, filters) != LZMA_OK) {
        status = Status::no_memory;
    }
    std::free(options);
    if (status != Status::done) return status;
    while (!out.full()) {
        if (z.avail_in == 0) {
            z.next_in = in.take_buffered(&z.avail_in);
        }
        bool no_input = z.avail_in == 0;
        z.next_out = out.window;
        std::size_t room = out.remaining() < Output::window_size ? static_cast<std::size_t>(out.remaining())
                                                                 : Output::window_size;
        z.avail_out = room;
        lzma_ret r = lzma_code(&z, LZMA_RUN);
        std::size_t made = room - z.avail_out;
        out.emit(out.window, made);
        if (out.sink_failed) break;  // the sink wants no more (a search has its match)
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) {
            status = Status::no_memory;
            break;
        }
        if (r != LZMA_OK && r != LZMA_BUF_ERROR) {
            status = Status::corrupt;
            break;
        }
        if (no_input && made == 0) {
            status = Status::truncated;
            break;
        }
    }
    lzma_end(&z);
    return status;
}

}  // namespace unpack
