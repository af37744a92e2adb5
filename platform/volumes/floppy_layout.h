// The sectors of a floppy image kind that records each sector by itself
// (ImageDisk, Teledisk), laid out as a raw image lays them: the tracks in
// order of cylinder and head, each track's sectors in order of their
// numbers, so that the FAT reader finds sector N of the disk at byte
// N * size as on a raw image.
//
// Each track gets the same run of sector numbers: from the lowest number
// most tracks begin with to the highest most tracks end with (a track
// that a copy protection gave an extra sector keeps the others in place;
// the extra sector is passed over). A sector a track lacks, or one
// recorded without its data or with a data error, keeps its place and
// reads as a read fault; a track the image lacks is such sectors all
// through. A sector recorded twice is read from its first copy that has
// its data. The source refuses writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/volumes/byte_source.h"

namespace platform {

enum class SectorData : std::uint8_t {
    stored,      // its bytes lie in the store at `at`
    filled,      // every byte is `fill`
    unreadable,  // no data, or data read with an error: a read fault
};

struct FloppySector {
    std::uint8_t cylinder = 0;  // the physical track it was recorded on
    std::uint8_t head = 0;
    std::uint8_t number = 0;    // the number in its ID field
    std::uint32_t size = 0;     // bytes
    SectorData data = SectorData::unreadable;
    std::uint8_t fill = 0;
    std::size_t at = 0;
};

// Bytes the sectors' data lie in, owned by the source once made: the image
// file itself viewed in place (byte_source.h), or bytes of their own.
struct FloppyStore {
    ByteSource file;                  // open: `bytes` are its view
    std::vector<std::uint8_t> owned;  // else `bytes` are these
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

// The whole of `file` (no more than `limit` bytes) as a store, which takes
// it over: viewed in place where it can be, else read into bytes of the
// store's own. False when it is larger or cannot be read.
bool floppy_store_read(ByteSource&& file, std::size_t limit, FloppyStore& store);
// A store of bytes already made.
void floppy_store_own(FloppyStore& store, std::vector<std::uint8_t>&& bytes);
// Whether bytes taken from the store were what the file holds (a file
// viewed in place and cut short meanwhile reads as zeros).
bool floppy_store_intact(FloppyStore& store);

// Lays the sectors out as above into `out`; the empty string on success,
// else why not (no sectors at all, a stored sector outside the store).
std::string source_floppy(ByteSource& out, FloppyStore&& store, std::vector<FloppySector> sectors);

// A kind whose sectors all have one size may give a summary of each track
// it records, and its sectors a track at a time, when a read first reaches that
// track: opening then costs no pass over every sector's data, and a
// folder of floppies is entered nearly as fast as raw ones. The tracks
// are laid out as above; a sector of another size is passed over.
struct FloppyTrackSummary {
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t lowest = 0;   // its lowest and highest sector numbers
    std::uint8_t highest = 0;
};
// Appends the sectors the image records on a track to `out`.
using TrackSectors = std::function<void(std::size_t cylinder, std::size_t head, std::vector<FloppySector>& out)>;
std::string source_floppy_by_track(ByteSource& out, FloppyStore&& store, const std::vector<FloppyTrackSummary>& tracks,
                                   std::uint32_t sector_size, TrackSectors sectors_of);

}  // namespace platform
