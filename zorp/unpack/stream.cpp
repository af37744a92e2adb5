// The stream contract around the decoders: parameters checked once, then
// one run that wires the Source and Sink to the decoder and turns what it
// left behind (bytes short of the size, a failed read or write, a check
// value that differs) into the stream's status.
#include <cstring>

#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

using Decoder = Status (*)(const Params&, Input&, Output&);

Decoder decoder_of(Method m) {
    switch (m) {
    case Method::stored: return decode_stored;
    case Method::shrink: return decode_shrink;
    case Method::reduce: return decode_reduce;
    case Method::implode: return decode_implode;
    case Method::deflate: return decode_deflate;
    case Method::deflate64: return decode_deflate64;
    case Method::lzh_static: return decode_lzh_static;
    case Method::lzh_dynamic: return decode_lzh_dynamic;
    case Method::arj_fastest: return decode_arj_fastest;
    case Method::lzs: return decode_lzs;
    case Method::lz5: return decode_lz5;
    case Method::bzip2: return decode_bzip2;
    case Method::lzma: return decode_lzma;
    case Method::packed: return decode_packed;
    case Method::squeezed: return decode_squeeze;
    case Method::crunched: return decode_crunch;
    case Method::crunched_hashed:
    case Method::crunched_hashed_runs:
    case Method::crunched_fast_hash: return decode_crunch_hashed;
    case Method::squashed: return decode_squash;
    case Method::zoo_lzw: return decode_zoo_lzw;
    case Method::distilled: return decode_distill;
    case Method::crushed: return decode_crush;
    }
    return nullptr;
}

// More packed bytes than a bit reader can hold ahead of what it used.
bool packed_left_over(Input& in) {
    constexpr std::size_t read_ahead = 16;
    if (in.length - in.at > read_ahead) return true;
    std::size_t have = in.length - in.at;
    std::uint8_t probe[read_ahead + 1];
    while (!in.at_end && have <= read_ahead) {
        std::size_t n = in.source.read(in.source.context, probe, sizeof probe);
        if (n == 0 || n == read_error) break;
        have += n;
    }
    return have > read_ahead;
}

// The buffers of a run (about 100 KB), taken once and kept for the next
// run: a copy-out of thousands of small members would otherwise give them
// back to the system and ask again for every one. A run started while
// another holds them gets its own; each thread keeps its own (runs on
// several threads at once share nothing).
struct Storage {
    alignas(Input) unsigned char input[sizeof(Input)];
    alignas(Output) unsigned char output[sizeof(Output)];
};
thread_local Storage* storage = nullptr;
thread_local bool storage_busy = false;

Storage* take_storage() {
    if (storage_busy) return nullptr;
    if (!storage) storage = new (std::nothrow) Storage;
    if (storage) storage_busy = true;
    return storage;
}

}  // namespace

std::uint8_t window_fill(const Params& p) {
    // LZH decoders start from a window of blanks, and -lh1- streams made
    // by the first LHarc versions do reach into it.
    return p.method == Method::lzh_static || p.method == Method::lzh_dynamic ? ' ' : 0;
}

Status open_stream(Stream& stream, const Params& params) {
    stream = Stream{};
    stream.params = params;
    if (!decoder_of(params.method)) return Status::unsupported;
    if (params.method == Method::reduce && (params.level < 1 || params.level > 4)) return Status::unsupported;
    if (params.method == Method::lzh_static && (params.window < 4096 || params.window > Output::window_size))
        return Status::unsupported;
    return Status::done;
}

Status run_stream(Stream& stream, const Source& source, const Sink& sink) {
    const Params& p = stream.params;
    Decoder decode = decoder_of(p.method);
    if (!decode) return Status::unsupported;
    bool pass_through = p.method == Method::stored || p.method == Method::deflate || p.method == Method::bzip2 ||
                        p.method == Method::lzma;
    Storage* held = take_storage();
    Input* in = held ? new (held->input) Input(source) : new (std::nothrow) Input(source);
    Output* out = held ? new (held->output) Output(sink, p.check, p.size, !pass_through, window_fill(p))
                       : new (std::nothrow) Output(sink, p.check, p.size, !pass_through, window_fill(p));
    Status status = Status::no_memory;
    if (in && out) {
        status = decode(p, *in, *out);
        out->flush();
        if (in->failed) {
            status = Status::read_failed;
        } else if (out->sink_failed) {
            status = Status::write_failed;
        } else if (status == Status::done && !out->full()) {
            status = Status::truncated;
        } else if (status == Status::done && p.check != Check::none && out->check != p.expected) {
            // Methods without an end marker stop at the declared size; when
            // the bytes are wrong and packed data are left over, the member
            // expands beyond its size.
            status = packed_left_over(*in) ? Status::too_long : Status::bad_check;
        }
        stream.written = out->total;
        stream.check = out->check;
    }
    if (held) {
        storage_busy = false;
    } else {
        delete in;
        delete out;
    }
    return status;
}

const char* status_text(Status status) {
    switch (status) {
    case Status::done: return "done";
    case Status::unsupported: return "unsupported method";
    case Status::corrupt: return "bad compressed data";
    case Status::truncated: return "compressed data cut short";
    case Status::too_long: return "expands beyond its size";
    case Status::bad_check: return "CRC mismatch";
    case Status::read_failed: return "read error";
    case Status::write_failed: return "write error";
    case Status::no_memory: return "out of memory";
    }
    return "failed";
}

bool zip_params(std::uint16_t method, std::uint16_t flags, Params& p) {
    p = Params{};
    p.check = Check::crc32;
    p.zip_flags = flags;
    switch (method) {
    case 0: p.method = Method::stored; return true;
    case 1: p.method = Method::shrink; return true;
    case 2: case 3: case 4: case 5:
        p.method = Method::reduce;
        p.level = static_cast<std::uint8_t>(method - 1);
        return true;
    case 6: p.method = Method::implode; return true;
    case 8: p.method = Method::deflate; return true;
    case 9: p.method = Method::deflate64; return true;
    case 12: p.method = Method::bzip2; return true;
    case 14: p.method = Method::lzma; return true;
    default: return false;
    }
}

bool arj_params(std::uint8_t method, Params& p) {
    p = Params{};
    p.check = Check::crc32;
    if (method == 0) {
        p.method = Method::stored;
    } else if (method <= 3) {
        p.method = Method::lzh_static;
        p.window = 26624;
    } else if (method == 4) {
        p.method = Method::arj_fastest;
    } else {
        return false;
    }
    return true;
}

bool lzh_params(const char* id, Params& p) {
    p = Params{};
    p.check = Check::crc16;
    struct Known {
        const char* id;
        Method method;
        std::uint32_t window;
    };
    static constexpr Known known[] = {
        {"-lh0-", Method::stored, 0},       {"-lz4-", Method::stored, 0},
        {"-lh1-", Method::lzh_dynamic, 0},  {"-lh4-", Method::lzh_static, 4096},
        {"-lh5-", Method::lzh_static, 8192}, {"-lh6-", Method::lzh_static, 32768},
        {"-lh7-", Method::lzh_static, 65536}, {"-lzs-", Method::lzs, 0},
        {"-lz5-", Method::lz5, 0},
    };
    for (const Known& k : known) {
        if (std::memcmp(id, k.id, 5) == 0) {
            p.method = k.method;
            p.window = k.window;
            return true;
        }
    }
    return false;
}

bool arc_params(std::uint8_t method, Params& p) {
    p = Params{};
    p.check = Check::crc16;
    switch (method) {
    case 1: case 2: p.method = Method::stored; return true;
    case 3: p.method = Method::packed; return true;
    case 4: p.method = Method::squeezed; return true;
    case 5: p.method = Method::crunched_hashed; return true;
    case 6: p.method = Method::crunched_hashed_runs; return true;
    case 7: p.method = Method::crunched_fast_hash; return true;
    case 8: p.method = Method::crunched; return true;
    case 9: p.method = Method::squashed; return true;
    case 10: p.method = Method::crushed; return true;
    case 11: p.method = Method::distilled; return true;
    default: return false;
    }
}

bool zoo_params(std::uint8_t method, Params& p) {
    p = Params{};
    p.check = Check::crc16;
    switch (method) {
    case 0: p.method = Method::stored; return true;
    case 1: p.method = Method::zoo_lzw; return true;
    case 2:
        p.method = Method::lzh_static;
        p.window = 8192;
        return true;
    default: return false;
    }
}

}  // namespace unpack
