// The duplicate-info records taken as zorp writes them: while the scan
// runs, quorl follows zorplist.tmp and keeps what the records say in its
// own memory (directory texts, and the files with their sort keys, sorted
// in runs as they come), so that once zorp has ended only the merge and
// the laying down of the index are left. Nothing here writes, stops the
// run or touches the index: until the scan has ended well nothing may show.
// The runs' order is name, size (-i), arrival; the directory texts' order,
// known only at the end, settles equal names within their group. Under
// -ii the CRCs zorp hands over are kept beside them, and each file whose
// name and size repeat one taken before is named to early_crcs.h, which
// reads it while the scan goes on.
#pragma once

#include <cstdint>
#include <vector>

namespace quorl {

// A directory text as the records named it, in arrival order, with the
// counters as they stood when it was read (the reports of a failed store
// show them).
struct ArrivedDir {
    std::uint32_t text;          // offset of its NUL-terminated text in Arrivals::texts
    std::uint16_t length;
    std::uint32_t dirs_read;     // directory records read, this one counted
    std::uint32_t files_read;    // file records read before it
};

// A file taken into the index (not on the ignore list). Its sort key is
// one number: its name's first 12 bytes (NUL-padded) read as big-endian
// words, then its size under -i (0 without).
struct ArrivedFile {
    unsigned __int128 key;
    std::uint32_t place;  // arrival among the files taken
    std::uint32_t dir;    // its ArrivedDir
    std::uint32_t size;
    std::uint16_t time;
    std::uint16_t date;
};

// The name as the index keeps it (12 bytes, NUL-padded), from the key.
void arrival_name(const ArrivedFile& f, std::uint8_t* name);

// The sort order of the runs: name, size under -i, arrival.
inline bool arrival_below(const ArrivedFile& x, const ArrivedFile& y) {
    return x.key < y.key || (x.key == y.key && x.place < y.place);
}

constexpr std::uint32_t arrival_run = 8192;  // files sorted at once as they come

// A CRC zorp handed over (-k) for a file taken: the file's ArrivedDir, its
// name as the index keeps it, its facts, and the contents record's word.
struct ArrivedCrc {
    std::uint32_t dir;
    std::uint8_t name[12];
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    std::uint32_t crc;
    bool readable;
};

struct Arrivals {
    std::vector<char> texts;
    std::vector<ArrivedDir> dirs;
    // The files in runs of arrival_run, each sorted once it is full (the
    // last one at the end), each with its room reserved when it begins.
    std::vector<std::vector<ArrivedFile>> runs;
    std::uint32_t files = 0;         // taken, in all runs
    std::uint32_t dir_records = 0;   // as the first pass over the file counts them
    std::uint32_t file_records = 0;  // ignored ones included
    std::uint32_t ignored = 0;
    std::uint32_t bytes = 0;         // of the file
    bool cut = false;                // the last record was cut short (its rest read as zeros)
    std::uint32_t cut_at_dir = 0;    // the directories stored before the cut record was read
    // Under -ii the file is zorp -k's: a contents record waits for the
    // next file taken, which the CRC it hands over is kept for.
    bool contents = false;
    bool crc_pending = false;
    bool pending_readable = false;
    std::uint32_t pending_crc = 0;
    std::vector<ArrivedCrc> crcs;
    // A record begun in one piece of the file and ended in a later one.
    std::uint8_t partial[1 + 8 + 127];
    std::uint16_t partial_length = 0;
};

// Takes the next `count` bytes of the file (records may run across pieces).
void arrivals_take(Arrivals& a, const std::uint8_t* bytes, std::uint32_t count);
// The file has ended: a record left unfinished is completed with zeros (and
// marked cut), and the last run is sorted.
void arrivals_end(Arrivals& a);

}  // namespace quorl
