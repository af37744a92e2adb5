// The bytes of the file being handled, wherever the walk found it: a file
// of any drive (host, image, CD, a drive entered inside an image) through
// the DOS file services, or an archive member through its decompressor
// with its stored check verified. Copy-out, the -c command's temporary
// copy and the content search (-t) all read a match through this one
// piece, so a file that can be listed can be read the same way by each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorp/unpack/stream.h"

namespace zorp {

// How reading the file ended.
enum class FoundEnd : std::uint8_t {
    whole,    // every byte went to the sink (and a member's check matched)
    stopped,  // the sink said false: it wanted no more (or could not take them)
    failed,   // the bytes could not all be had; why says what went wrong
};

struct FoundRead {
    FoundEnd end = FoundEnd::whole;
    const char* why = nullptr;  // with failed: a short text ("bad CRC", "read error")
};

// Hands the bytes of the file in cur_path and cur_name (or the member
// being handled) to sink in order, in pieces of up to found_piece bytes.
// why_room (why_size bytes) holds a composed reason where one is needed.
constexpr std::size_t found_piece = 32768;
FoundRead read_found_file(const unpack::Sink& sink, char* why_room, std::size_t why_size);

// A member's method and sizes set up for its decompressor (params); null,
// or a text naming what refuses it (encrypted, an unknown method; composed
// in why_room where needed).
struct ArchiveMember;
const char* member_stream_params(const ArchiveMember& member, unpack::Params& params, char* why_room,
                                 std::size_t why_size);

// Runs a member's packed bytes from source through the decompressor params
// name into sink: how it ended. It touches nothing but its arguments, so
// helper threads run it too (the content search's members read ahead).
FoundRead run_member_stream(const unpack::Params& params, const unpack::Source& source, const unpack::Sink& sink);

// Reports on standard error that the file being handled could not be
// taken as wanted: "Can't <what> <its path>: <reason>", and counts it.
void report_found_failure(const char* what, const char* reason);

// Files reported so far; zorp then ends with found_failed_exit: the run
// went on, but not everything could be read or came out.
std::uint32_t found_failures();
constexpr int found_failed_exit = 4;

}  // namespace zorp
