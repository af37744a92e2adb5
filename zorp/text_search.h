// A fixed text found without regard to case in bytes that come in pieces
// (a file read a piece at a time, a member as its decoder writes it): the
// text and the case table are prepared once (TextNeedle), then each file
// gets a TextSearch fed its bytes in order. A match may straddle any two
// pieces; the line holding the first match is kept, up to a width, so the
// caller can show it. Nothing here touches a drive or the platform, and a
// needle is only read once prepared, so searches may run on several
// threads at once with one needle.
//
// How it searches: two bytes of the text (its first and last, or others
// whose case classes are smaller) are looked for sixteen positions at a
// time, each compared with every byte of its case class; only a position
// where both agree is compared in full through the case table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

constexpr std::size_t text_limit = 255;  // bytes of a search text at most

struct TextNeedle {
    std::uint8_t fold[256] = {};           // each byte's capital
    std::uint8_t text[text_limit] = {};    // the text in capitals
    std::size_t length = 0;
    // The two probe positions and the bytes that fold to each probe's byte.
    std::size_t probe[2] = {};
    std::uint8_t variants[2][4] = {};
    std::uint8_t variant_count[2] = {};
    bool vector_scan = false;              // both probes have at most four variants
};

// Prepares text (length bytes, 1 to text_limit) with the case table
// upper (the capital of each byte).
void text_needle_prepare(TextNeedle& needle, const std::uint8_t* text, std::size_t length,
                         std::uint8_t (*upper)(std::uint8_t));

// The first position in bytes[0..size) where the text starts, or size.
std::size_t text_find(const TextNeedle& needle, const std::uint8_t* bytes, std::size_t size);

// The width to which the line of a match is kept.
constexpr std::size_t text_line_width = 199;

struct TextSearch {
    const TextNeedle* needle = nullptr;
    bool want_line = false;  // keep the line of the first match (else stop at the match)
    // What came of it so far.
    bool found = false;
    bool line_done = false;  // the line is whole (or no line is wanted)
    std::uint64_t searched = 0;  // bytes fed
    // The line being kept: with no match yet, the start of the last line
    // fed (up to the width); after it, the match's line.
    std::uint8_t line[text_line_width] = {};
    std::size_t line_len = 0;
    bool line_open = false;  // no line end yet behind what line holds
    // The last length - 1 bytes fed, for a match that straddles two pieces.
    std::uint8_t carry[text_limit] = {};
    std::size_t carry_len = 0;
};

void text_search_start(TextSearch& search, const TextNeedle& needle, bool want_line);

// Feeds the next bytes; false once nothing more is wanted (found, and the
// line whole when one is wanted).
bool text_search_feed(TextSearch& search, const std::uint8_t* bytes, std::size_t size);

// The line of the match made printable: control bytes as ".", into out
// (text_line_width + 1 bytes, 0-ended); returns its length.
std::size_t text_search_line(const TextSearch& search, char* out);

}  // namespace zorp
