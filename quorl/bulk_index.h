// The name index built in one piece, for collections past 131,072 files or
// 65,535 directories and for runs without -v: the files are staged in virtual memory as they are
// read, sorted in runs and merged, and the skip list is laid down in key
// order, node after node, with each FileInfo record in that order too. The
// index is the same skip list the report walks; only its pages now follow
// the order of the names, so a collection many times the conventional
// memory is built and walked with few page swaps.
//
//   Staged file (24 bytes, 170 a page)      wide FileInfo (12 bytes, 341 a page)
//   +----------+------+-----+------+------+  +-----+------+------+------+
//   | name(12) | size | dir | time | date |  | dir | time | date | size |
//   +----------+------+-----+------+------+  +-----+------+------+------+
//    0          12     16    20     22        0     4      6      8
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "quorl/name_index.h"

namespace quorl {

constexpr int staged_name = 0;
constexpr int staged_size = 12;
constexpr int staged_dir = 16;
constexpr int staged_time = 20;
constexpr int staged_date = 22;
constexpr std::uint16_t staged_record_size = 24;
constexpr std::uint16_t staged_per_page = 170;

constexpr int wide_info_dir = 0;
constexpr int wide_info_time = 4;
constexpr int wide_info_date = 6;
constexpr int wide_info_size = 8;
constexpr std::uint16_t wide_info_record_size = 12;
constexpr std::uint16_t wide_infos_per_page = 341;

// The counts of the duplicate-info file past which every run has its index
// built in one piece: the most an index of 16-bit numbers with one range mark, and
// of 16-bit directory references, held.
constexpr std::uint32_t bulk_files_above = 131072;
constexpr std::uint32_t bulk_directories_above = 65535;

// The most pages the one-piece build of `files` files can take: staging
// table, FileInfo records, and every node at the highest level.
std::uint32_t bulk_pages_at_most(std::uint32_t files);

// Switches the index to the one-piece build for `files` file records;
// after index_init, before the first record.
void bulk_begin(std::uint32_t files);
// Stages one file taken into the index (add_file calls it).
void bulk_stage(const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record, DirRef dir);
// Sorts the staged files and lays the skip list and the FileInfo records
// down; after the last record, before the report.
void bulk_finish();

struct Arrivals;
struct ArrivedFile;
// The files taken as zorp wrote the records (arrivals.h) in the index's
// order, handed to `take` a group at a time: the files of one name (and
// size, under -i), in the order of their directories' texts, arrival order
// kept among equal texts.
void arrival_groups(const Arrivals& arrivals,
                    const std::function<void(const std::vector<const ArrivedFile*>&)>& take);
// The one-piece build from the records taken, their directories stored as
// `dirs`; after bulk_begin, in place of staging and bulk_finish.
void bulk_lay_down_arrivals(const Arrivals& arrivals, const std::vector<DirRef>& dirs);

}  // namespace quorl
