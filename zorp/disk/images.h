// Disk images looked inside (-i): a file met on any walk -- on a drive,
// inside an entered image, or a member of an archive -- whose name or size
// says it may be a disk image is asked for its file systems, and each one
// is walked as a drive of its own, shown under the image's path and a
// marker: C:\FLOPPY\DISK01.IMG@\DOCS\ (a partition: HD.IMG#2@\DOS\; a
// member: C:\ARC\DISKS.ZIP@DISK01.IMG@\DOCS\). Nothing is ever written to
// an image. The one thing not to break: every way in is bounded (nesting
// depth, memory for inflated members), so no image can hang the walk.
#pragma once

#include <cstdint>
#include <vector>

#include "zorp/disk/archive.h"

namespace zorp {

// Nesting: images inside images (through archives or not), at most this deep.
constexpr int image_depth_limit = 8;
// A compressed member (a deflated ZIP member inflated as it is read, any
// other unpacked whole first) is walked from memory when
// it is at most this big; the members inflated at one time together take
// at most image_memory_limit.
constexpr std::uint32_t inflated_image_limit = 64u << 20;
constexpr std::uint32_t image_memory_limit = 128u << 20;

// Room for one more member unpacked into memory (an image or, with -ll, an
// archive inside an archive) of size bytes, within the limits above: true
// and the room taken, to be given back by unpacked_room_give.
bool unpacked_room_take(std::uint64_t size);
void unpacked_room_give(std::uint64_t size);
// The member being handled, m, unpacked whole into bytes through its
// decompressor (its check verified) within that room: the room it holds
// (its size), to be given back by unpacked_room_give; 0 where there was no
// room or it could not all be unpacked, nothing then held. A member whose
// length only its stream tells (gzip) takes the room one may have and
// keeps what its bytes fill.
std::uint64_t unpack_member_whole(const ArchiveMember& m, std::vector<std::uint8_t>& bytes);

// The images entered during the walk of one drive, nested or not, at most:
// damaged records can make an image hold many copies of parts of itself,
// each an image again. An image met beyond it is named and not entered.
constexpr std::uint32_t image_walk_budget = 65535;
// Called as the walk of a drive of the search starts: the budget is whole.
void images_start_drive();

// After the file in cur_name (entry: its DirEntry) has been handled: when
// it is a disk image, walks every file system in it.
void look_inside_image(const std::uint8_t* entry);

}  // namespace zorp
