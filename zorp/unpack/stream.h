// The decompressors' one contract: a stream is set up with a method and its
// parameters (open_stream), then run from a source of packed bytes to a sink
// of plain bytes (run_stream) until it is done, corrupt or unsupported, as
// zlib's decoders are. This library knows nothing of drives or archives and
// uses nothing of the platform; zlib does the deflating.
// The one thing not to break: no input makes a stream write more than
// params.size bytes, run longer than its input allows, or fail to end.
// Streams may run on several threads at once: each keeps its state and
// buffers to itself (the reused ones are kept per thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace unpack {

enum class Method : std::uint8_t {
    stored,       // ZIP 0, ARJ 0, LZH -lh0- and -lz4-: the bytes themselves
    shrink,       // ZIP 1: LZW, 9 to 13 bits, partial clearing
    reduce,       // ZIP 2 to 5: follower sets and a DLE copy layer; level = factor 1..4
    implode,      // ZIP 6: Shannon-Fano trees; zip_flags bits 1 and 2
    deflate,      // ZIP 8, through zlib
    deflate64,    // ZIP 9: deflate over a 64 KB window
    lzh_static,   // LZH -lh4- to -lh7-, ARJ 1 to 3: LZ77 and static Huffman blocks; window
    lzh_dynamic,  // LZH -lh1-: LZ77 with adaptive Huffman, 4 KB window
    arj_fastest,  // ARJ 4: LZ77 with fixed prefix codes
    lzs,          // LZH -lzs-: LZSS over a 2 KB ring
    lz5,          // LZH -lz5-: LZSS over a 4 KB ring with a preset dictionary
    bzip2,        // ZIP 12, through libbz2
    lzma,         // ZIP 14, through liblzma
    packed,       // ARC 3: runs of a byte after the marker 90h
    squeezed,     // ARC 4: a Huffman tree of its own, then the runs of packed
    crunched,     // ARC 8: LZW of 9 to 12 bits in groups of eight codes, then the runs
    crunched_hashed,       // ARC 5: LZW of 12 bits, each string's code picked by a hash
    crunched_hashed_runs,  // ARC 6: the same, then the runs of packed
    crunched_fast_hash,    // ARC 7: the same with a faster hash, then the runs
    squashed,     // ARC 9: LZW of 9 to 13 bits in groups of eight codes
    zoo_lzw,      // ZOO 1: LZW of 9 to 13 bits with clear and end codes
    distilled,    // PAK 11: LZ77 over 8 KB with a Huffman tree of the stream's own
    crushed,      // PAK 10: LZW of up to 13 bits, its least used strings replaced, then the runs
};

enum class Check : std::uint8_t { none, crc32, crc16 };

struct Params {
    Method method = Method::stored;
    std::uint8_t level = 0;        // reduce: the factor, 1 to 4
    std::uint16_t zip_flags = 0;   // implode: bit 1 8 KB window, bit 2 three trees
    std::uint32_t window = 0;      // lzh_static: the dictionary size in bytes (4096 to 65536)
    std::uint64_t size = 0;        // the declared plain size: exactly this many bytes are due
    Check check = Check::none;
    std::uint32_t expected = 0;    // the stored check value
};

enum class Status : std::uint8_t {
    done,         // size bytes written and the check value matches
    unsupported,  // method or parameters this library does not decode
    corrupt,      // the packed data break the method's rules (a bad Huffman table...)
    truncated,    // the packed data end before size bytes came out
    too_long,     // the data would expand beyond the declared size
    bad_check,    // all bytes out, but their CRC differs from the stored one
    read_failed,  // the source reported an error
    write_failed, // the sink refused bytes (a full disk)
    no_memory,
};

// Pulls packed bytes: returns how many were put in buffer (at most
// capacity), 0 at the end of the packed data, read_error on a failure.
constexpr std::size_t read_error = static_cast<std::size_t>(-1);
struct Source {
    std::size_t (*read)(void* context, std::uint8_t* buffer, std::size_t capacity);
    void* context;
};

// Takes plain bytes in order; false stops the stream with write_failed.
struct Sink {
    bool (*write)(void* context, const std::uint8_t* bytes, std::size_t count);
    void* context;
};

struct Stream {
    Params params;
    std::uint64_t written = 0;  // plain bytes handed to the sink
    std::uint32_t check = 0;    // the check value of those bytes
};

// Sets a stream up; unsupported when the method's parameters are outside
// what the decoder knows (a reduce factor of 5, a window of 128 KB).
Status open_stream(Stream& stream, const Params& params);

// Runs a stream that open_stream accepted, once.
Status run_stream(Stream& stream, const Source& source, const Sink& sink);

// A short text for a status, for messages ("data cut short").
const char* status_text(Status status);

// The methods by their archive names: false when the method is unknown
// (params then hold nothing). ZIP takes the method number and the general
// purpose flags, ARJ the method number, LZH the five-character id "-lh5-",
// ARC (and PAK) and ZOO their method bytes.
bool zip_params(std::uint16_t method, std::uint16_t flags, Params& params);
bool arj_params(std::uint8_t method, Params& params);
bool lzh_params(const char* id, Params& params);
bool arc_params(std::uint8_t method, Params& params);
bool zoo_params(std::uint8_t method, Params& params);

}  // namespace unpack
