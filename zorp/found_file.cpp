// Reading the file being handled: a drive file is opened by its short DOS
// path (match_dos_path: the entry the walk found, inside an entered image
// under the drive's own letter) and read through; a member's bytes come
// through member_bytes (the archive readers' one way to them, whatever the
// kind).
#include "zorp/found_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/walk.h"
#include "zorp/run.h"

namespace zorp {

namespace {

std::uint32_t failures = 0;

FoundRead failed(const char* why) { return FoundRead{FoundEnd::failed, why}; }

FoundRead read_member(const unpack::Sink& sink, char* why, std::size_t size) {
    const ArchiveMember* m = current_member();
    if (!m) return failed("archive not open");
    const char* said = nullptr;
    unpack::Status st = member_bytes(*m, sink, &said, why, size);
    if (st == unpack::Status::write_failed) return FoundRead{FoundEnd::stopped, nullptr};
    if (st != unpack::Status::done) return failed(said);
    return FoundRead{};
}

FoundRead read_drive_file(const unpack::Sink& sink) {
    platform::Handle h = 0;
    char dos[dos_path_size];
    if (platform::dos_open(match_dos_path(dos), platform::open_read, &h) != platform::err_none)
        return failed("cannot be opened");
    static std::uint8_t buffer[found_piece];
    FoundRead result;
    for (;;) {
        std::uint16_t got = 0;
        if (platform::dos_read(h, buffer, sizeof buffer, &got) != platform::err_none) {
            result = failed("read error");
            break;
        }
        if (got == 0) break;
        if (!sink.write(sink.context, buffer, got)) {
            result.end = FoundEnd::stopped;
            break;
        }
        if (got < sizeof buffer) break;  // a short read is the end of the file
    }
    platform::dos_close(h);
    return result;
}

}  // namespace

FoundRead read_found_file(const unpack::Sink& sink, char* why_room, std::size_t why_size) {
    if (handling_members()) return read_member(sink, why_room, why_size);
    return read_drive_file(sink);
}

void report_found_failure(const char* what, const char* reason) {
    ++failures;
    std::uint16_t n = full_path();
    line_buffer[n] = 0;
    std::string text = std::string("Can't ") + what + " " + line_buffer + ": " + reason + "\r\n";
    platform::dos_write_text(platform::stderr_handle, text.c_str());
}

std::uint32_t found_failures() { return failures; }

}  // namespace zorp
