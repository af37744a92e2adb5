// The DOS services (INT 21h, INT 25h) that zorp and quorl call, provided on
// Linux by the emulated DOS machine. Every function takes DOS-shaped
// arguments (drive numbers, handles, packed dates, segments) and returns a
// DOS error code, 0 for success; only the caller knows what to say about a
// failure. No code above platform/ reaches the host any other way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using Handle = std::uint16_t;    // DOS file handle; 1 standard output, 2 standard error
using DosError = std::uint16_t;  // DOS error code; 0 means success
using Sector = std::uint32_t;    // sector number counted from the partition's first sector

constexpr Handle stdout_handle = 1;
constexpr Handle stderr_handle = 2;

// DOS error codes used by the services below.
constexpr DosError err_none = 0;
constexpr DosError err_invalid_function = 1;
constexpr DosError err_file_not_found = 2;
constexpr DosError err_path_not_found = 3;
constexpr DosError err_too_many_open_files = 4;
constexpr DosError err_access_denied = 5;
constexpr DosError err_invalid_handle = 6;
constexpr DosError err_insufficient_memory = 8;
constexpr DosError err_invalid_access = 12;
constexpr DosError err_invalid_drive = 15;
constexpr DosError err_no_more_files = 18;
constexpr DosError err_write_protect = 19;
constexpr DosError err_not_ready = 21;
constexpr DosError err_seek = 25;
constexpr DosError err_read_fault = 30;
constexpr DosError err_disk_full = 39;  // a write that found no room (or the file size limit)
// Damaged directories on image drives, as find-first and find-next report
// them: the directory's cluster chain breaks off (loops, leaves the data
// area), given after the entries read before the break (data error); the
// directory is one of those on its own path, so it is not read (general
// failure).
constexpr DosError err_chain_cut = 23;
constexpr DosError err_loops_back = 31;

// ---- Start-up -------------------------------------------------------------

// Reads the settings (DOSDRIVES, DOSMEM, XMSMEM, ZORP_GOHERE_FILE,
// DOSCODEPAGE, DOSNEWLINE), the locale, and sets up the console and the
// BIOS data area. A malformed DOSDRIVES or an unknown DOSCODEPAGE or
// DOSNEWLINE ends the process here with its one-line message and exit code
// 255; a well-formed entry whose image cannot be read gives a drive that
// cannot be read, named on standard error with the reason unless
// report_unreadable_drives is false (quorl, whose scanner names them).
// Registers the flush of handle 1 and the terminal restore at exit.
void dos_startup(bool report_unreadable_drives = true);

// Ends the process: standard output written out, the terminal restored.
[[noreturn]] void dos_exit(int code);

// ---- Handles 1 and 2 (40h) and the console ---------------------------------

// Writes count bytes to a handle. Handles 1 and 2 follow the console rules:
// code page glyphs (platform/console/codepage.h) under a UTF-8 locale, handle 1 written out before
// anything goes to handle 2. A write to a closed pipe ends the process
// quietly (exit code 0 after the clean-up registered with atexit).
DosError dos_write(Handle h, const void* data, std::uint16_t count, std::uint16_t* written);

// Writes a NUL-terminated text to handle 1 or 2 (or any handle) in one write.
void dos_write_text(Handle h, const char* text);

// Writes out whatever handle 1 still holds.
void dos_flush_output();

// 07h: one key from the keyboard without echo; 0 announces a second code.
// Reads the controlling terminal in raw mode (Ctrl-C arrives as 3); without
// a terminal, standard input, whose end reads as Ctrl-Z (1Ah).
std::uint8_t dos_read_key();

// ---- Date, version, break --------------------------------------------------

struct DosDate {
    std::uint16_t year;   // 1980..2107
    std::uint8_t month;   // 1..12
    std::uint8_t day;     // 1..31
    std::uint8_t weekday; // 0 = Sunday
};
DosDate dos_get_date();   // 2Ah, local time of the host clock

std::uint8_t dos_version_major();  // 30h: 6 (DOS 6.22)
std::uint8_t dos_version_minor();  // 22

// Installs the break handler (INT 23h): run on Ctrl-C / SIGINT, in signal
// context, so it may only write the BIOS break flag or end the process.
using BreakHandler = void (*)();
void dos_set_break_handler(BreakHandler handler);

// Installs the end handler, run when the process is told to end (SIGTERM)
// or loses its terminal (SIGHUP), in signal context: it removes what the
// program must not leave behind. Then the terminal is put back and the
// process ends by that signal, the status the caller expects of it;
// standard output is not written out (a full pipe could hold the end up).
void dos_set_end_handler(BreakHandler handler);

// ---- Drives (0Eh, 19h, 32h, 4409h, INT 24h, INT 25h) -----------------------

std::uint8_t dos_current_drive();                  // 19h: 0 = A
std::uint8_t dos_select_drive(std::uint8_t drive); // 0Eh: 0 = A; returns the number of drive letters

// 4409h: is block device `drive` (1 = A) remote? On success *dx holds the
// device attribute word: bit 15 substituted, bit 12 remote, bit 9 no direct I/O.
DosError dos_ioctl_remote(std::uint8_t drive, std::uint16_t* dx);

// 32h: drive parameter block of `drive` (1 = A), DOS 4 layout, copied into
// block (at least dpb_size bytes). Returns false where DOS answers AL = FFh.
constexpr std::size_t dpb_size = 33;
bool dos_get_dpb(std::uint8_t drive, std::uint8_t* block);

// INT 24h vector: the critical-error handler. It returns the action code
// (0 ignore, 1 retry, 2 abort, 3 fail).
using CriticalHandler = std::uint8_t (*)();
CriticalHandler dos_get_critical_handler();
void dos_set_critical_handler(CriticalHandler handler);

// INT 25h: absolute read of `count` sectors from `first` of `drive` (0 = A)
// into buffer. The short form carries only the low 16 bits of `first` and
// fails on partitions of more than 65535 sectors; the extended form takes
// a 32-bit sector. A failed read leaves the buffer as it was.
DosError dos_absolute_read(std::uint8_t drive, Sector first, std::uint16_t count, void* buffer,
                           bool extended);
// What dos_absolute_read of the same sectors would answer, without handing
// them over, as the BIOS's verify (INT 13h, 04h) tells of a disk's sectors:
// for sectors whose bytes are not wanted but whose failure must be known.
DosError dos_absolute_verify(std::uint8_t drive, Sector first, std::uint16_t count, bool extended);

// ---- Files (3Ch-42h), directories (3Bh, 41h), find-first (4Eh, 4Fh) ---------
//
// A path with a drive letter (C:\DIR\FILE.TXT) goes to the volume of its
// drive (volume.h): a host directory, the FAT reader of an image, or any
// other reader of a file system. A path without a drive
// letter and without a backslash (zorplist.tmp) names a host file in the
// process's current directory.

constexpr std::uint8_t open_read = 0;
constexpr std::uint8_t open_write = 1;
constexpr std::uint8_t open_read_write = 2;

constexpr std::uint8_t seek_from_start = 0;
constexpr std::uint8_t seek_from_current = 1;
constexpr std::uint8_t seek_from_end = 2;

// 3Ch: creates (or truncates) a file, never following a symbolic link in its
// place; mode 0666 less the umask. Files on image drives cannot be created.
DosError dos_create(const char* path, std::uint8_t attributes, Handle* handle);
DosError dos_open(const char* path, std::uint8_t mode, Handle* handle);  // 3Dh
DosError dos_close(Handle handle);                                        // 3Eh
// 3Fh: *got < count only at the end of the file.
DosError dos_read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* got);
// Reads each of `count` open handles from its position to its end, as 3Fh
// would, several files at once on threads of the machine: take(context, k,
// bytes, n) gets the pieces of handles[k] in the file's order, on the
// thread that read them (one thread a handle, so k's own state needs no
// lock). A read that fails ends that file's pieces there. Files on image
// drives and in memory are read on the calling thread. The handles stay
// open.
using ReadPiece = void (*)(void* context, std::size_t k, const std::uint8_t* bytes, std::size_t n);
void dos_read_each(const Handle* handles, std::size_t count, ReadPiece take, void* context);
// Reads each of `count` files, named by their paths, whole, as
// dos_read_each reads open handles, but with no handle taken: each is
// opened for reading, read to its end and closed, so that any number can
// be read at once. results[k] is paths[k]'s open error (err_none when it
// was read). Files of host drives are opened and read on threads of the
// machine; those of other drives one by one on the calling thread.
void dos_read_each_file(const char* const* paths, std::size_t count, ReadPiece take, void* context,
                        DosError* results);
// The same in two steps, so that the caller may go on while the files are
// read: begin resolves the paths and queues their reads on the machine's
// threads; end waits for them, reads again where a path had to be looked
// up after all, reads the files of other drives, and fills results. The
// paths, context and results stay the caller's until end has returned;
// each begun read is ended once, on the thread that began it.
struct FileReads;
FileReads* dos_read_files_begin(const char* const* paths, std::size_t count, ReadPiece take, void* context,
                                DosError* results);
void dos_read_files_end(FileReads* reads);
// True once the reads begun have all returned: end then waits for none,
// and does only what must be done on the calling thread.
bool dos_read_files_ready(const FileReads* reads);
// 42h: moves the file pointer; *position (may be null) receives the new one.
DosError dos_seek(Handle handle, std::uint8_t whence, std::int32_t offset,
                  std::uint32_t* position);
DosError dos_delete(const char* path);  // 41h
// A read-only handle over bytes the caller keeps (at most 2 GB less a
// byte) until it closes the handle: an archive unpacked from inside an
// archive is read through it as a file is.
DosError dos_open_memory(const std::uint8_t* bytes, std::size_t size, Handle* handle);
DosError dos_chdir(const char* path);   // 3Bh

// Attribute bits of directory entries and find-first.
constexpr std::uint8_t attr_read_only = 0x01;
constexpr std::uint8_t attr_hidden = 0x02;
constexpr std::uint8_t attr_system = 0x04;
constexpr std::uint8_t attr_volume = 0x08;
constexpr std::uint8_t attr_directory = 0x10;
constexpr std::uint8_t attr_archive = 0x20;

// The disk transfer area as find-first fills it. The reserved bytes hold the
// platform's search state and, at find_dir_id_at (where DOS keeps the
// searched directory's starting cluster), 32 bits that tell the directory
// searched apart from every other directory of its drive: its first cluster
// on a FAT drive; 0 where the drive does not say (host and CD drives, the
// root of FAT-12/16), so that a walk can tell two entries for one directory.
struct FindData {
    std::uint8_t reserved[21];
    std::uint8_t attribute;
    std::uint16_t time;   // DOS packed
    std::uint16_t date;   // DOS packed
    std::uint32_t size;
    char name[13];        // NAME.EXT, NUL-terminated
};
constexpr std::size_t find_dir_id_at = 0x0F;

// 4Eh: pattern is a directory path followed by \*.* ; attributes as DOS takes
// them (0x17: read-only, hidden, system and directories besides files).
DosError dos_find_first(const char* pattern, std::uint8_t attributes, FindData* dta);
// 4Fh; err_no_more_files at the end, err_chain_cut at the end of a directory
// whose chain broke off, err_read_fault at the end of one whose sectors
// could not all be read (find-first answers it at once when none could).
DosError dos_find_next(FindData* dta);
// The whole size of the entry that find-first or find-next last put into
// dta: DOS's size field holds a size only up to FFFFFFFFh, which a host
// file past 4 GiB is held to; dta->size once the search has moved on.
std::uint64_t dos_find_size(const FindData* dta);

// DOS 7's long-name find-first, find-next and find-close (714Eh, 714Fh,
// 71A1h): the entries of a directory with both their names. The pattern
// is a directory path, whose components may be long or short names,
// followed by a name pattern that is matched, without regard to case,
// against the long and the short name ("*.*" and "*" match every entry).
// Host drives give the host name in the code page, image drives the long
// name of the VFAT entries before the short entry (only when their
// sequence is whole and their checksum matches it); an entry without a
// long name gives its short name in both fields.
struct LongFindData {
    std::uint8_t attribute;
    std::uint16_t time;      // DOS packed
    std::uint16_t date;      // DOS packed
    std::uint32_t size;      // held to FFFFFFFFh
    std::uint64_t full_size; // the whole size (a host file past 4 GiB)
    char long_name[260];     // NUL-terminated, in the code page
    char short_name[14];     // NAME.EXT, NUL-terminated
    std::uint32_t dir_id;    // the directory searched, as at find_dir_id_at of the DTA
};
using FindHandle = std::uint16_t;
// *handle names the search for find-next; err_no_more_files when nothing
// matches (no handle is then open).
DosError dos_long_find_first(const char* pattern, std::uint8_t attributes, LongFindData* data,
                             FindHandle* handle);
// err_no_more_files at the end (the handle stays open until its close),
// err_chain_cut or err_read_fault at the end of a directory read only in
// part, as for find-next.
DosError dos_long_find_next(FindHandle handle, LongFindData* data);
DosError dos_long_find_close(FindHandle handle);

// The host directory that a DOS path on a host drive stands for, written
// into out (NUL-terminated, at most size bytes); false for image drives and
// paths that do not exist.
bool dos_host_path(const char* dos_path, char* out, std::size_t size);
// True when the DOS path names, on a host drive, the very host file that
// local_name names in the process's current directory (zorplist.tmp met
// on the walk that writes it).
bool dos_is_local_file(const char* dos_path, const char* local_name);

// Go-here: hands the directory dos_dir (X:\ or X:\DIR\SUB) to the calling
// shell by writing the host directory it stands for, as an absolute path
// without a line end, into the file that ZORP_GOHERE_FILE names. The file
// is emptied instead when dos_dir is null or has no host directory (image
// drives, archives), so that no earlier directory is left in it. Does
// nothing when the variable is unset; false when the file cannot be written.
bool dos_write_gohere(const char* dos_dir);

// ---- Host files read ahead (zorp -t) ---------------------------------------
//
// Helper threads read host drives' files ahead of the walk, each file once
// and in large pieces, for an examiner of the program's: when a walk lists
// a host directory, every file of it that wanted() names is begun with
// begin() on a state of state_size bytes and given its bytes in order with
// piece() until that says false or the file ends. The state is plain bytes
// (copied as they are); begin and piece run on any thread and may only
// touch the state and what stays unchanged while the walk runs.
struct FileExaminer {
    std::size_t state_size;
    void (*begin)(void* state);
    bool (*piece)(void* state, const std::uint8_t* bytes, std::size_t count);
    // Run on the walk's thread with the entry's short and long names (the
    // long one empty when it is the short one): whether to read it ahead.
    bool (*wanted)(const char* short_name, const char* long_name);
};
// Arms the read-ahead (null: none); nothing is read ahead where the process
// has a single core.
void dos_examine_ahead(const FileExaminer* examiner);
// Arms (or disarms) the reading ahead of image files that the walk will
// enter (zorp -i): an image kind whose opening reads the whole file has it
// read on helper threads while the walk handles the entries before it.
// What the walk sees is the same either way; only sooner.
void dos_examine_images_ahead(bool on);
// The state of the file at dos_path as the examiner left it: err_none, with
// *read_failed when the file could not be read whole; err_file_not_found
// when it was not read ahead (not a host drive, or not wanted): the caller
// reads it its own way.
DosError dos_take_examined(const char* dos_path, void* state, bool* read_failed);

// ---- Ranges of a host file worked on at once (zorp -t) ------------------------
//
// work(state, read, context) runs once for each range of the host file
// that dos_path names, on helper threads while the caller goes on, and
// read(context, buffer, capacity) gives that range's bytes in order (0 at
// its end or the file's, range_read_error on a failure). The ranges of
// batches started earlier are worked on first (with first, those of this
// batch are worked on before them). The caller takes job k's
// state with dos_wait_range (it runs the job itself where no helper has
// begun it), and gives the batch up with dos_end_ranges, after which jobs
// not begun are never run and none is running; jobs and states stay the
// caller's until then. err_file_not_found when the path names no host
// file (the caller then reads the ranges its own way).
using RangeRead = std::size_t (*)(void* context, std::uint8_t* buffer, std::size_t capacity);
constexpr std::size_t range_read_error = static_cast<std::size_t>(-1);
struct RangeJob {
    std::uint64_t offset;
    std::uint64_t length;
    void* state;
};
using RangeWork = void (*)(void* state, RangeRead read, void* context);
struct RangeBatch;
DosError dos_start_ranges(const char* dos_path, RangeJob* jobs, std::size_t count, RangeWork work,
                          RangeBatch** batch, bool first = false);
void dos_wait_range(RangeBatch* batch, std::size_t k);
void dos_end_ranges(RangeBatch* batch);

// ---- Images inside drives (zorp -i) -----------------------------------------
//
// A disk image met as a file during a walk is opened as a drive of its own,
// read through whatever holds it, and given back when the walk leaves it.
// Such drives are read-only: their sources refuse every write.

// Where the bytes of an image lie: a file of a drive (dos_path), bytes
// offset .. offset + length of a file open on `handle` (a member stored in
// an archive; the handle stays the caller's), or memory the caller keeps
// until the drive is detached (an inflated member), made as it is needed
// when fill is set: fill(fill_context, end) makes the bytes before `end`,
// or says false when they cannot be had. The first one set wins.
struct ImagePlace {
    const char* dos_path = nullptr;
    Handle handle = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    const std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
    bool (*fill)(void* context, std::uint64_t end) = nullptr;
    void* fill_context = nullptr;
};

// The file systems of an image, as DOSDRIVES numbers them: 0 a file
// system by itself at byte 0, N partition N of its MBR table.
constexpr std::uint8_t image_most_file_systems = 16;
struct ImageContents {
    std::uint8_t count = 0;  // 0: the bytes hold no file system (not an image)
    std::uint8_t partition[image_most_file_systems] = {};
    bool cut_short[image_most_file_systems] = {};  // longer than the bytes that hold it
    // Set when the file's kind is known by its signature (ImageDisk, a CUE
    // sheet, ...) but its contents do not hold: why, in plain words.
    char trouble[160] = {};
    // What tells the image's bytes apart from another's: their count and a
    // hash of the first image_print_bytes of them. An image stored inside
    // another of the same size is no real nesting: it is the outer image's
    // own bytes, met again through a record that points back at them.
    std::uint64_t size = 0;
    std::uint64_t head_hash = 0;
    // Set when the image is a file beside it, whole and as that file reads
    // on its own (a CUE sheet over its one BIN file): the last component
    // of that file's name, as the image names it, cut to fit.
    char stands_for[64] = {};
};
constexpr std::size_t image_print_bytes = 65536;
DosError dos_image_contents(const ImagePlace& place, ImageContents* contents);

// Opens file system `partition` of the image as a drive at a free letter;
// *drive its number (0 = A). err_too_many_open_files when every letter is
// taken, err_not_ready when it cannot be read after all.
DosError dos_image_attach(const ImagePlace& place, std::uint8_t partition, std::uint8_t* drive);
// Closes a drive that dos_image_attach gave; drives of the table stay.
void dos_image_detach(std::uint8_t drive);

// ---- Memory (48h) ----------------------------------------------------------

using Segment = std::uint16_t;  // emulated segment; never 0, never 0xFFFF

// 48h: a block of `paragraphs` 16-byte paragraphs from the emulated
// conventional memory of DOSMEM kilobytes; err_insufficient_memory when it
// is used up.
DosError dos_alloc(std::uint16_t paragraphs, Segment* segment);
// Turns an emulated segment and offset into a pointer. Segments and
// offsets overlap as in real mode: segment:offset is linear byte
// segment * 16 + offset of the emulated first megabyte.
std::uint8_t* dos_pointer(Segment segment, std::uint16_t offset);
// The segment of the program's static data area (64 KB, zeroed at start),
// below the blocks that 48h hands out; page 0 of quorl's virtual memory.
Segment dos_data_segment();
// Sets the emulated conventional memory up afresh with `kilobytes` free for
// 48h, every block given back. Start-up takes DOSMEM; tests call it.
void dos_memory_reset(std::uint32_t kilobytes);

}  // namespace platform
