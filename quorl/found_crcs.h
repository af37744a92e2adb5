// The CRC-32s that zorp hands over (-k, asked for under -ii) for the files
// it found inside images and archives, which quorl cannot open by the path
// they are shown under. Each is kept with the file's directory, name,
// date, time and size, the facts the index keeps of it; the report takes
// a file's CRC from here when one was handed over for it and reads the
// file itself otherwise.
#pragma once

#include <cstdint>

#include "quorl/name_index.h"

namespace quorl {

// A contents record read before the file record it belongs to: readable
// false when zorp could not read the file whole.
void found_crc_pending(bool readable, std::uint32_t crc);
// The file record that follows it (record: time, date, size; name and
// length as the index takes them), in directory dir; forgets the pending
// record. Does nothing when none is pending.
void found_crc_take(DirRef dir, const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record);
// A CRC handed over for the file of directory dir with this 12-byte name
// and these facts, as found_crc_take keeps it (the records taken as zorp
// wrote them are stored so, their directories known only at the end).
void found_crc_add(DirRef dir, const std::uint8_t* name12, std::uint16_t time, std::uint16_t date,
                   std::uint32_t size, std::uint32_t crc, bool readable);

// The CRC handed over for a file of the index with these facts and name
// (its 12 index bytes): true and *crc when there is one, *readable false
// for a file zorp could not read. Files alike in every fact take the CRCs
// handed over for them in turn, one each.
bool found_crc_of(const FileFacts& facts, const std::uint8_t* name, std::uint32_t* crc, bool* readable);
// True when zorp handed over a CRC for a file with these facts and name,
// taken or not: such a file is never opened by its path.
bool found_crc_handed(const FileFacts& facts, const std::uint8_t* name);

}  // namespace quorl
