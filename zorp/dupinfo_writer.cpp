// The writer of the duplicate-info file zorplist.tmp. Each record is laid
// out whole and goes to the file handle in one write, with no buffering of
// its own. A length byte holds at most 127, so a longer text
// is cut to 127 bytes: the stream then stays readable record by record.
// Every write and the close are checked: a failure or a short write ends
// the run with a message and a non-zero code, which quorl takes as a failed
// scan.
#include "zorp/dupinfo_writer.h"

#include <cstdio>
#include <cstring>
#include <string>


#include "shared/bytes.h"
#include "shared/crc32.h"
#include "shared/dupinfo.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/found_file.h"
#include "zorp/run.h"

namespace zorp {
namespace {

std::uint8_t record_length(std::size_t n) {
    return static_cast<std::uint8_t>(n > shared::dupinfo_length_mask ? shared::dupinfo_length_mask : n);
}

// Ends the run: the file could not take what was written (exit code: the
// error's number; a short write without one is a full disk).
[[noreturn]] void write_failed(platform::DosError e) {
    platform::dos_write_text(platform::stderr_handle, "Can't write temp file for duplicate info.\r\n");
    scan_exit(e != platform::err_none ? e : platform::err_disk_full);
}

void put(const void* bytes, std::uint16_t count) {
    std::uint16_t written = 0;
    platform::DosError e = platform::dos_write(options.dupinfo_file, bytes, count, &written);
    if (e != platform::err_none || written != count) write_failed(e);
}

// The text of the directory record written last: a file record whose
// cur_path differs from it (an archive's members after a walk inside an
// image held by one, a second archive of one directory, a nested archive)
// gets a record of its own even where dir_changed stayed lowered.
char last_written[1 + shared::dupinfo_length_mask];
std::uint8_t last_written_len = 0;
bool any_written = false;

// The directory text of the file being written: cur_path, and for an
// archive member its stored folder behind the archive's path and blank
// (C:\QEDIT.ZIP DATA/), so that the text and the name make the full path
// that zorp -p shows.
std::size_t directory_text(char* out) {
    std::size_t n = std::strlen(cur_path);
    if (n > shared::dupinfo_length_mask) n = shared::dupinfo_length_mask;
    std::memcpy(out, cur_path, n);
    if (handling_members()) {
        std::size_t f = cur_member_folder_len;
        if (n + f > shared::dupinfo_length_mask) f = shared::dupinfo_length_mask - n;
        std::memcpy(out + n, cur_member_folder, f);
        n += f;
    }
    return n;
}

bool same_as_last(const char* text, std::size_t length) {
    return any_written && length == last_written_len && std::memcmp(last_written, text, length) == 0;
}

void write_directory_record(const char* text, std::size_t n) {
    std::uint8_t length = record_length(n);
    std::memcpy(last_written, text, length);
    last_written_len = length;
    any_written = true;
    std::uint8_t record[1 + shared::dupinfo_length_mask];
    record[0] = length;
    std::memcpy(record + 1, text, length);
    put(record, static_cast<std::uint16_t>(1 + length));
    if (options.dupinfo_mode >= 2) {
        char line[long_path_size + 2];
        std::snprintf(line, sizeof line, "%.*s\n", static_cast<int>(length), text);
        platform::dos_write_text(platform::stdout_handle, line);
    }
}

bool add_to_crc(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto* crc = static_cast<std::uint32_t*>(context);
    *crc = shared::crc32_add(*crc, bytes, count);
    return true;
}

// With -k: the contents record of a file found inside an image or an
// archive, which quorl cannot open by the path it is shown under. The
// file is read through as copy-out reads it; one that cannot be read whole
// is named on standard error and marked so, and the run goes on.
void write_contents_record() {
    std::uint32_t crc = 0;
    char why[64];
    FoundRead r = read_found_file(unpack::Sink{add_to_crc, &crc}, why, sizeof why);
    bool whole = r.end == FoundEnd::whole;
    if (!whole) {
        std::uint16_t n = full_path();
        line_buffer[n] = 0;
        std::string text = std::string("Can't read ") + line_buffer + " for its CRC: " +
                           (r.why ? r.why : "read error") + "\r\n";
        platform::dos_write_text(platform::stderr_handle, text.c_str());
    }
    std::uint8_t record[shared::dupinfo_contents_size];
    record[0] = shared::dupinfo_contents_kind;
    record[shared::dupinfo_contents_read] = whole ? 1 : 0;
    shared::st32(record + shared::dupinfo_contents_crc, whole ? crc : 0);
    put(record, sizeof record);
}

}  // namespace

void write_duplicate_info(const unsigned char* entry) {
    char dir[1 + shared::dupinfo_length_mask];
    std::size_t dir_len = directory_text(dir);
    if (dir_changed || !same_as_last(dir, dir_len)) {
        dir_changed = false;
        write_directory_record(dir, dir_len);
    }
    if (options.dupinfo_crcs && (handling_members() || in_entered_image())) write_contents_record();
    // A member by its whole last component; a drive's file by its DOS name.
    const char* name = handling_members() ? cur_long_name : cur_name;
    std::uint8_t length = record_length(handling_members() ? cur_long_len : cur_name_len);
    std::uint8_t record[shared::dupinfo_file_header + shared::dupinfo_length_mask];
    record[0] = static_cast<std::uint8_t>(shared::dupinfo_file_flag | length);
    shared::st16(record + shared::dupinfo_time, shared::ld16(entry + de_time));
    shared::st16(record + shared::dupinfo_date, shared::ld16(entry + de_date));
    shared::st32(record + shared::dupinfo_size, shared::ld32(entry + de_size));
    std::memcpy(record + shared::dupinfo_name, name, length);
    put(record, static_cast<std::uint16_t>(shared::dupinfo_file_header + length));
}

void close_duplicate_info() {
    platform::Handle h = options.dupinfo_file;
    options.dupinfo_file = 0;
    platform::DosError e = platform::dos_close(h);
    if (e != platform::err_none) write_failed(e);
}

}  // namespace zorp
