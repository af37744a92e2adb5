// The decoders' output: a 64 KB history window that is also the buffer the
// sink is fed from, with the bound on output. Every byte a decoder makes
// goes through put, copy or emit, which refuse to pass the declared size, so
// no method can write more than the member says it holds.
#pragma once

#include <cstdint>
#include <cstring>

#include "zorp/unpack/check.h"
#include "zorp/unpack/stream.h"

namespace unpack {

struct Output {
    static constexpr std::uint32_t window_size = 65536;  // the longest distance of any method
    static constexpr std::uint32_t mask = window_size - 1;

    Sink sink{};
    Check kind = Check::none;
    std::uint64_t limit = 0;     // the declared size
    std::uint64_t total = 0;     // bytes made so far
    std::uint32_t check = 0;     // running check value of the bytes passed to the sink
    std::uint32_t at = 0;        // next window position
    std::uint32_t flushed = 0;   // window position up to which the sink has the bytes
    bool sink_failed = false;
    std::uint8_t window[window_size];

    // fill_window: the methods that copy from the window want it filled
    // (stored and deflate only pass bytes through, and skip the cost).
    Output(const Sink& s, Check k, std::uint64_t size, bool fill_window, std::uint8_t fill)
        : sink(s), kind(k), limit(size) {
        if (fill_window) std::memset(window, fill, window_size);
        check = check_start(kind);
    }

    std::uint64_t remaining() const { return limit - total; }
    bool full() const { return total == limit; }

    bool pass(const std::uint8_t* bytes, std::size_t n) {
        if (n == 0 || sink_failed) return !sink_failed;
        check = check_update(kind, check, bytes, n);
        if (!sink.write(sink.context, bytes, n)) sink_failed = true;
        return !sink_failed;
    }
    // Hands the window's unflushed bytes to the sink.
    bool flush() {
        bool ok = pass(window + flushed, at - flushed);
        flushed = at;
        return ok;
    }
    void advance() {
        if (++at == window_size) {
            flush();
            at = flushed = 0;
        }
    }
    // One byte; false when the declared size is already reached.
    bool put(std::uint8_t b) {
        if (total == limit) return false;
        window[at] = b;
        ++total;
        advance();
        return true;
    }
    // length bytes from distance back (1 = the byte before); bytes before
    // the start read as the fill. False when the copy would pass the size
    // (nothing is copied then).
    bool copy(std::uint32_t distance, std::uint32_t length) {
        if (length > remaining()) return false;
        total += length;
        std::uint32_t from = (at - distance) & mask;
        if (distance >= length && from + length <= window_size && at + length < window_size) {
            std::memmove(window + at, window + from, length);
            at += length;
            return true;
        }
        while (length-- > 0) {
            window[at] = window[from];
            from = (from + 1) & mask;
            advance();
        }
        return true;
    }
    // A run of bytes made elsewhere (stored data, zlib): straight to the
    // sink, never past the size. Returns how many were taken.
    std::size_t emit(const std::uint8_t* bytes, std::size_t n) {
        if (n > remaining()) n = static_cast<std::size_t>(remaining());
        total += n;
        pass(bytes, n);
        return n;
    }
};

}  // namespace unpack
