// Handles 1 and 2 of the emulated DOS: standard output and standard error.
// Handle 1 is buffered when it is not a terminal; it is written out before
// every write to handle 2, key read, command and exit, so everything comes
// out in the order the programs wrote it. Under a UTF-8 locale bytes 80h-FFh
// become their glyphs in the code page (DOSCODEPAGE), and the mark byte 11h
// the triangle that DOS screens show for it; with DOSNEWLINE=lf CR LF
// becomes LF. Files are written elsewhere and never translated.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/console/progress.h"

namespace platform {
namespace {

constexpr char32_t mark_glyph = 0x25C4;  // byte 11h, a left-pointing triangle
constexpr std::size_t out_buffer_size = 1 << 16;
char out_buffer[out_buffer_size];
std::size_t out_used = 0;
int out_is_terminal = -1;  // -1 not yet known

// Writes all of data to a host descriptor; a closed pipe ends the process
// quietly, as other Unix tools end.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) {
                out_used = 0;
                std::exit(0);
            }
            return;  // nothing else can be done about a failing console
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Appends the UTF-8 form of c to out; returns the bytes written.
std::size_t put_utf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

// Appends bytes to the buffer of handle 1, writing it out first when they
// would not fit.
void put_buffered(const char* bytes, std::size_t n) {
    if (out_used + n > out_buffer_size) console_flush();
    std::memcpy(out_buffer + out_used, bytes, n);
    out_used += n;
}

// True when none of the eight bytes at p needs a glyph: none is 80h or
// above, none is the mark byte. A listing line is mostly such bytes, so
// they are passed over a word at a time.
bool plain_word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t marks = w ^ (ones * 0x11);  // a zero byte where a mark byte was
    return ((w | ((marks - ones) & ~marks)) & highs) == 0;
}

// Sends console bytes to fd, translated when the locale asks for UTF-8:
// runs of plain bytes go out as they stand, each other byte as its glyph.
void emit(int fd, const std::uint8_t* data, std::size_t size, bool buffered) {
    if (!settings.utf8_console) {
        if (buffered && size > out_buffer_size / 2) console_flush();
        if (!buffered || size > out_buffer_size / 2) {
            write_all(fd, reinterpret_cast<const char*>(data), size);
            return;
        }
        put_buffered(reinterpret_cast<const char*>(data), size);
        return;
    }
    char chunk[1024];
    std::size_t used = 0;
    auto push = [&](const char* bytes, std::size_t n) {
        if (buffered) {
            put_buffered(bytes, n);
            return;
        }
        if (used + n > sizeof chunk) {
            write_all(fd, chunk, used);
            used = 0;
        }
        if (n > sizeof chunk) {  // a long plain run goes out as it stands
            write_all(fd, bytes, n);
            return;
        }
        std::memcpy(chunk + used, bytes, n);
        used += n;
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < size) {
        while (i + 8 <= size && plain_word(data + i)) i += 8;
        // Fewer than eight bytes left: the last eight, reaching back over
        // bytes already seen, tell whether any of them needs a glyph.
        if (i + 8 > size && size >= 8 && plain_word(data + size - 8)) break;
        std::uint8_t b = data[i];
        if (b < 0x80 && b != 0x11) {
            ++i;
            continue;
        }
        if (i > start) push(reinterpret_cast<const char*>(data + start), i - start);
        char glyph[3];
        char32_t c = b == 0x11 ? mark_glyph : cp_to_unicode(b);
        push(glyph, put_utf8(c, glyph));
        start = ++i;
    }
    if (size > start) push(reinterpret_cast<const char*>(data + start), size - start);
    if (!buffered && used > 0) write_all(fd, chunk, used);
}

// DOSNEWLINE=lf: the bytes of one console write with every CR LF made LF,
// in a buffer of this file's own; the bytes as they are otherwise.
const std::uint8_t* console_newlines(const std::uint8_t* data, std::uint16_t* count) {
    static std::uint8_t lf_only[0x10000];
    if (!settings.lf_newlines) return data;
    std::size_t n = 0;
    std::size_t from = 0;
    std::size_t size = *count;
    while (from < size) {
        const void* cr = std::memchr(data + from, '\r', size - from);
        std::size_t to = cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - data) : size;
        std::memcpy(lf_only + n, data + from, to - from);
        n += to - from;
        if (to == size) break;
        if (!(to + 1 < size && data[to + 1] == '\n')) lf_only[n++] = '\r';  // a lone CR stays
        from = to + 1;
    }
    *count = static_cast<std::uint16_t>(n);
    return lf_only;
}

bool stdout_buffered() {
    if (out_is_terminal < 0) out_is_terminal = ::isatty(1) ? 1 : 0;
    return out_is_terminal == 0;
}

}  // namespace

void console_flush() {
    if (out_used == 0) return;
    std::size_t n = out_used;
    out_used = 0;
    write_all(1, out_buffer, n);
}

void dos_flush_output() { console_flush(); }

DosError dos_write(Handle h, const void* data, std::uint16_t count, std::uint16_t* written) {
    // The common case first: a line to a buffered standard output that
    // needs no translation goes straight into the buffer.
    if (h == stdout_handle && !settings.utf8_console && !settings.lf_newlines && out_is_terminal == 0 &&
        count <= out_buffer_size / 2) {
        put_buffered(static_cast<const char*>(data), count);
        if (written) *written = count;
        return err_none;
    }
    if (written) *written = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint16_t shown = count;
    if (h == stdout_handle) {
        if (!stdout_buffered()) progress_erase();  // the terminal shows the status line
        bytes = console_newlines(bytes, &shown);
        emit(1, bytes, shown, stdout_buffered());
    } else if (h == stderr_handle) {
        console_flush();
        progress_erase();
        bytes = console_newlines(bytes, &shown);
        emit(2, bytes, shown, false);
    } else {
        return file_write(h, data, count, written);
    }
    if (written) *written = count;
    return err_none;
}

void dos_write_text(Handle h, const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        auto part = static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        dos_write(h, text, part, nullptr);
        text += part;
        n -= part;
    }
}

}  // namespace platform
