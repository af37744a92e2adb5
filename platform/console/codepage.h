// The code page of names and texts (DOSCODEPAGE: 437, 850, 852 or 866):
// the one place that knows which glyph a byte is, which byte a Unicode
// character is, and which byte is the capital of another. The console, the
// command-line words, host names and UTF-8 archive names all go through it,
// so a name typed, read and printed is the same name. Bytes below 80h are
// ASCII in every code page; only "a".."z" fold among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The code page in use (437 until dos_startup has read DOSCODEPAGE).
std::uint16_t cp_number();

// The capital of a byte by the code page's case table ("a".."z" and the
// code page's own small letters); every other byte is its own capital.
std::uint8_t cp_upper(std::uint8_t byte);
// The capitals of len bytes of text into out (which may be text itself):
// one call for a whole name where cp_upper is one a byte.
void cp_upper_text(const char* text, std::size_t len, char* out);

// The Unicode character of a byte (80h..FFh by the table, the rest ASCII).
char32_t cp_to_unicode(std::uint8_t byte);

// The byte of a Unicode character, or 0 when the code page lacks it.
std::uint8_t cp_from_unicode(char32_t c);

// Decodes one UTF-8 character of text[0..size) at *at and advances *at;
// a byte that does not begin a well-formed character decodes as U+FFFD.
char32_t cp_decode_utf8(const char* text, std::size_t size, std::size_t* at);

// UTF-8 text (an archive name flagged as UTF-8) into the code page; a
// character the code page lacks, or a byte that is not UTF-8, becomes `_`.
// Writes at most `size` bytes to out, which may be text itself (each
// character gives one byte), and no terminator; returns the bytes written.
std::size_t cp_from_utf8(const char* text, std::size_t size, char* out);

// A command-line word as the locale gives it, turned into the code page in
// place (never longer than it was). Under a UTF-8 locale each character
// becomes its byte; under any other locale the bytes are taken as they
// are. False when the word holds a character the code page lacks (written
// as `?`): a pattern holding one must match nothing.
bool cp_from_locale(char* word);

}  // namespace platform
