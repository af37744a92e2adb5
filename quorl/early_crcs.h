// CRC-32s read while zorp still walks (-ii without -v): every file taken
// from the records whose name and size repeat a file taken before is a
// file the report will read, so it is read at once, on the machine's
// threads, beside the scan; the first file of that name and size is read
// when its first repeat comes. Files zorp hands a CRC over for are never
// opened. The report takes a CRC from here where its file was read early,
// by the path it would open; what could not be read early it reads itself,
// as ever.
#pragma once

#include <cstdint>

namespace quorl {

struct Arrivals;
struct ArrivedFile;

// The file just taken into the arrivals (handed: zorp handed its CRC
// over); called for every file taken, in order.
void early_crc_note(const Arrivals& a, const ArrivedFile& f, bool handed);
// Starts reading the files named since the last call.
void early_crcs_start();
// No more files are noted (the records are left to be read from the file
// once zorp has ended); what was started goes on.
void early_crcs_stop_noting();
// Waits until every file started has been read.
void early_crcs_end();
// The CRC-32 read early for the file that arrived `place`-th among the
// files taken (ArrivedFile::place), or for the file of this path (as the
// report forms it): true and *crc, after early_crcs_end.
bool early_crc_of(std::uint32_t place, std::uint32_t* crc);
bool early_crc_of(const char* path, std::uint32_t* crc);

}  // namespace quorl
