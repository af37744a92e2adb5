// The code page unit: DOSCODEPAGE chooses one of the tables generated from
// Python's codecs (codepage_tables.h, by scripts/make_codepages.py), and
// every conversion between bytes and Unicode, and every case fold, reads
// that table. Code page 437 stays in use unless the setting names another,
// so without it every byte comes out as it always has.
#include "platform/console/codepage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/codepage_tables.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {
namespace {

static_assert(code_page_tables[0].number == 437, "437 is the default code page");
const CodePageTable* table = &code_page_tables[0];

// The capital of every byte under the table in use, for cp_upper_text:
// one look-up a byte. Made at the first use after a table is chosen.
std::uint8_t capitals[256];
const CodePageTable* capitals_of = nullptr;

void make_capitals() {
    for (unsigned b = 0; b < 256; ++b) {
        capitals[b] = b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 'a' + 'A')
                      : b < 0x80           ? static_cast<std::uint8_t>(b)
                                           : table->upper[b - 0x80];
    }
    capitals_of = table;
}

}  // namespace

void cp_load(const char* setting) {
    table = &code_page_tables[0];
    if (!setting || !*setting) return;
    for (const CodePageTable& t : code_page_tables) {
        if (std::to_string(t.number) == setting) {
            table = &t;
            return;
        }
    }
    std::string line = std::string("Invalid DOSCODEPAGE `") + setting +
                       "': the code pages known are 437, 850, 852 and 866\r\n";
    dos_write_text(stderr_handle, line.c_str());
    dos_exit(255);
}

std::uint16_t cp_number() { return table->number; }

std::uint8_t cp_upper(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return static_cast<std::uint8_t>(byte - 'a' + 'A');
    return byte < 0x80 ? byte : table->upper[byte - 0x80];
}

void cp_upper_text(const char* text, std::size_t len, char* out) {
    if (capitals_of != table) make_capitals();
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<char>(capitals[static_cast<std::uint8_t>(text[i])]);
}

char32_t cp_to_unicode(std::uint8_t byte) { return byte < 0x80 ? byte : char32_t{table->high[byte - 0x80]}; }

std::uint8_t cp_from_unicode(char32_t c) {
    if (c < 0x80) return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < table->high.size(); ++i)
        if (table->high[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    return 0;
}

char32_t cp_decode_utf8(const char* text, std::size_t size, std::size_t* at) {
    auto b = static_cast<unsigned char>(text[(*at)++]);
    if (b < 0x80) return b;
    int more = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    char32_t c = b & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        if (*at >= size || (static_cast<unsigned char>(text[*at]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(text[(*at)++]) & 0x3F);
    }
    return c;
}

std::size_t cp_from_utf8(const char* text, std::size_t size, char* out) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < size;) {  // n < at after each character: out may be text
        auto b0 = static_cast<unsigned char>(text[at]);
        if (b0 != 0 && b0 < 0x80) {  // ASCII: the same byte in every code page
            out[n++] = static_cast<char>(b0);
            ++at;
            continue;
        }
        char32_t c = cp_decode_utf8(text, size, &at);
        std::uint8_t b = c == 0 ? 0 : cp_from_unicode(c);
        out[n++] = static_cast<char>(b ? b : '_');
    }
    return n;
}

bool cp_from_locale(char* word) {
    if (!settings.utf8_console) return true;
    std::size_t size = std::strlen(word);
    std::size_t n = 0;
    bool whole = true;
    for (std::size_t at = 0; at < size;) {
        std::uint8_t b = cp_from_unicode(cp_decode_utf8(word, size, &at));
        if (b == 0) {
            whole = false;
            b = '?';
        }
        word[n++] = static_cast<char>(b);
    }
    word[n] = '\0';
    return whole;
}

}  // namespace platform
