// Fuzz target: one decompressor, chosen when the target is built
// (ZQ_UNPACK_METHOD, one fuzz_unpack_<method> binary each), fed straight
// from the input in this process: the decoders keep no state between runs.
// Input: byte 0 picks the method's parameters (reduce factor, implode
// flags, window size), bytes 1 to 3 the declared size (little-endian, up
// to 16 MB), the rest is the packed data. A run must end, write no more
// than the declared size, and report done only with all of it written.
#include <cstdint>
#include <cstdlib>

#include "zorp/unpack/stream.h"

namespace {

struct Packed {
    const std::uint8_t* at;
    std::size_t left;
};

std::size_t read_packed(void* context, std::uint8_t* buffer, std::size_t capacity) {
    Packed* p = static_cast<Packed*>(context);
    std::size_t n = capacity < p->left ? capacity : p->left;
    for (std::size_t k = 0; k < n; ++k) buffer[k] = p->at[k];
    p->at += n;
    p->left -= n;
    return n;
}

bool count_plain(void* context, const std::uint8_t*, std::size_t count) {
    *static_cast<std::uint64_t*>(context) += count;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    unpack::Params p;
    p.method = unpack::Method::ZQ_UNPACK_METHOD;
    p.level = static_cast<std::uint8_t>(1 + data[0] % 4);
    p.zip_flags = static_cast<std::uint16_t>(data[0] & 6);
    const std::uint32_t windows[] = {4096, 8192, 26624, 32768, 65536};
    p.window = windows[data[0] % 5];
    p.check = data[0] & 0x80 ? unpack::Check::crc16 : unpack::Check::none;
    p.size = static_cast<std::uint64_t>(data[1]) | static_cast<std::uint64_t>(data[2]) << 8 |
             static_cast<std::uint64_t>(data[3]) << 16;
    Packed packed{data + 4, size - 4};
    std::uint64_t written = 0;
    unpack::Stream stream;
    if (unpack::open_stream(stream, p) != unpack::Status::done) return 0;
    unpack::Status status =
        unpack::run_stream(stream, unpack::Source{read_packed, &packed}, unpack::Sink{count_plain, &written});
    if (written > p.size || written != stream.written) std::abort();
    if (status == unpack::Status::done && written != p.size) std::abort();
    return 0;
}
