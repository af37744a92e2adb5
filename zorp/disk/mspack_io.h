// libmspack's I/O (its mspack_system) over the platform's file services,
// for the kinds libmspack reads (cab.cpp, compress.cpp). libmspack opens
// files by names its caller gives: here walk_file names the walk's bytes
// of the open archive file, sink_file the sink a member's bytes go to,
// and any other name is a DOS path opened read-only (another cabinet of a
// set). What goes to the sink is held to the member's declared size.
#pragma once

#include <mspack.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zorp/disk/archive_format.h"
#include "zorp/unpack/stream.h"

namespace zorp {

inline constexpr const char* walk_file = "\x01walk";
inline constexpr const char* sink_file = "\x01sink";

// Where libmspack runs on a thread of its own (a cabinet decoded ahead of
// the writes), the platform's file services are called on the walk's
// thread: call runs fn(arg) there and returns when it has run.
struct WalkThreadCalls {
    void (*call)(void* context, void (*fn)(void* arg), void* arg);
    void* context;
};

struct MspackIo {
    mspack_system system{};  // first: libmspack hands this pointer back
    const WalkThreadCalls* calls = nullptr;  // set while another thread extracts
    Offset start = 0, end = 0;  // the walk's bytes in the open archive file
    const unpack::Sink* sink = nullptr;
    std::uint64_t limit = 0;    // bytes the sink may take
    std::uint64_t written = 0;  // bytes it took
    bool too_long = false;      // more came than limit
    bool sink_failed = false;
    // Set by the sink: the member's extraction is to end now (the walk is
    // over), the decoder's state no more needed.
    bool abort = false;
    // Runs that small blocks are cut from (mspack_runs_begin), given back
    // with the io.
    std::vector<std::unique_ptr<std::uint8_t[]>> runs;
    std::size_t run_used = 0;  // bytes of the last run given out
    // Bytes of runs the cabinet's header says will be taken (its members
    // and folders counted), whose pages are made present as each run is made.
    std::size_t runs_expected = 0;
};

// Sets io up over the walk's bytes.
void mspack_io_start(MspackIo& io, const Walk& w);

// From mspack_runs_begin to mspack_runs_end (given what begin returned)
// the small blocks libmspack asks for on this thread (while it reads a
// cabinet's headers: a record and a name for each member) are cut from
// io's runs and given back with io, not one by one: thousands of them
// would cost a listing more than its reading. (libmspack's decoders call
// the allocator through a copy of the system of their own, so the io is
// known to it by the thread, not by the pointer it is handed.)
MspackIo* mspack_runs_begin(MspackIo& io);
void mspack_runs_end(MspackIo* outer);

// Points io's sink at sink for one member of `limit` bytes.
void mspack_io_sink(MspackIo& io, const unpack::Sink* sink, std::uint64_t limit);

// How an extraction that returned error ended, as a stream's status
// (done only when exactly the member's bytes came out).
unpack::Status mspack_status(const MspackIo& io, int error);

}  // namespace zorp
