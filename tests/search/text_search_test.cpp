// The fixed-text search: every split of the bytes into pieces finds the
// first match a plain search finds, and keeps the same line; the probe
// scan agrees with a byte-by-byte search whatever the case classes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zorp/text_search.h"

namespace {

std::uint8_t ascii_upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
// A table in which many bytes share one capital, as some code pages' do.
std::uint8_t wide_upper(std::uint8_t c) {
    // Bytes 0x80 to 0x87 join 'a' and 'A' in one class of ten, so 0x83 in the text searched
    // matches an 'a' in the needle.
    if (c >= 0x80 && c < 0x88) return 'A';
    return ascii_upper(c);
}

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first match by comparing every position, and the line it lies in.
std::size_t plain_find(const Bytes& hay, const Bytes& text, std::uint8_t (*up)(std::uint8_t)) {
    // The bound is written as a sum because hay.size() - text.size() would wrap when the text is
    // the longer. A miss returns hay.size(), which no match of a non-empty text can return.
    for (std::size_t i = 0; i + text.size() <= hay.size(); ++i) {
        std::size_t t = 0;
        while (t < text.size() && up(hay[i + t]) == up(text[t])) ++t;
        if (t == text.size()) return i;
    }
    return hay.size();
}
std::string plain_line(const Bytes& hay, std::size_t at) {
    // The line starts just after the nearest CR or LF before the match, however far back that is.
    std::size_t start = at;
    while (start > 0 && hay[start - 1] != '\r' && hay[start - 1] != '\n') --start;
    std::string line;
    // The width counts from the start of the line, not from the match, so a match far along a long
    // line is not in the result. Bytes from 0x80 up are kept as they are.
    for (std::size_t i = start; i < hay.size() && hay[i] != '\r' && hay[i] != '\n' &&
                                line.size() < zorp::text_line_width; ++i)
        line += hay[i] < 0x20 || hay[i] == 0x7F ? '.' : static_cast<char>(hay[i]);
    return line;
}

struct Outcome {
    bool found;
    std::string line;
};

Outcome search_in_pieces(const zorp::TextNeedle& n, const Bytes& hay, const std::vector<std::size_t>& cuts) {
    zorp::TextSearch s;
    zorp::text_search_start(s, n, true);
    std::size_t from = 0;
    // The loop runs once more than there are cuts: the last piece reaches the end of hay, and no
    // cuts means one piece. Cuts must ascend, or to - from wraps.
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        std::size_t to = k < cuts.size() ? cuts[k] : hay.size();
        if (!zorp::text_search_feed(s, hay.data() + from, to - from)) break;
        from = to;
    }
    char line[zorp::text_line_width + 1];
    zorp::text_search_line(s, line);
    return Outcome{s.found, s.found ? std::string(line) : std::string()};
}

TEST(TextSearch, FindsWithoutRegardToCase) {
    zorp::TextNeedle n;
    Bytes text = bytes_of("WoRd");
    zorp::text_needle_prepare(n, text.data(), text.size(), ascii_upper);
    Bytes hay = bytes_of("a sword and a WORD");
    EXPECT_EQ(zorp::text_find(n, hay.data(), hay.size()), 3u);
    Bytes none = bytes_of("wor d w-o-r-d");
    EXPECT_EQ(zorp::text_find(n, none.data(), none.size()), none.size());
    Bytes shorter = bytes_of("wor");
    EXPECT_EQ(zorp::text_find(n, shorter.data(), shorter.size()), shorter.size());
}

TEST(TextSearch, EverySplitFindsTheFirstMatchAndItsLine) {
    std::mt19937 rng(7);
    const char* texts[] = {"x", "ab", "Hello", "needle in a hay"};
    for (const char* t : texts) {
        Bytes text = bytes_of(t);
        zorp::TextNeedle n;
        zorp::text_needle_prepare(n, text.data(), text.size(), ascii_upper);
        for (int round = 0; round < 300; ++round) {
            std::size_t size = rng() % 400;
            Bytes hay(size);
            for (auto& b : hay) {
                // Of 20 draws, one gives LF, one CR, eight a needle byte with its case bit perhaps
                // flipped, and ten a random small letter. Flipping a space gives 0, which the line
                // must show as a dot.
                auto r = rng() % 20;
                std::uint8_t mixed = static_cast<std::uint8_t>(text[rng() % text.size()] ^ (rng() % 2 ? 0x20 : 0));
                b = r == 0 ? '\n' : r == 1 ? '\r' : r < 10 ? mixed : static_cast<std::uint8_t>('a' + rng() % 26);
            }
            // The strict comparison keeps the modulus below from being zero.
            if (size > text.size() && rng() % 2) {
                std::size_t at = rng() % (size - text.size());
                for (std::size_t i = 0; i < text.size(); ++i) hay[at + i] = text[i];
            }
            // Worked out after the planting, since the random bytes may already hold an earlier
            // match.
            std::size_t want = plain_find(hay, text, ascii_upper);
            std::vector<std::size_t> cuts;
            // The first cut is 0, so a non-empty hay begins with an empty piece; the others are 1
            // to 40 bytes, so the 15-byte needle can span several.
            for (std::size_t c = 0; c < size; c += 1 + rng() % 40) cuts.push_back(c);
            Outcome got = search_in_pieces(n, hay, cuts);
            ASSERT_EQ(got.found, want < size) << t << " round " << round;
            if (got.found) {
                ASSERT_EQ(got.line, plain_line(hay, want)) << t << " round " << round;
            }
            Outcome whole = search_in_pieces(n, hay, {});
            ASSERT_EQ(whole.found, got.found);
        }
    }
}

TEST(TextSearch, MatchAcrossAPieceBoundaryKeepsItsLongLine) {
    Bytes text = bytes_of("boundary");
    zorp::TextNeedle n;
    zorp::text_needle_prepare(n, text.data(), text.size(), ascii_upper);
    Bytes hay(70000, 'z');
    hay[100] = '\n';
    // The match covers 65533 to 65540, three bytes before the cut at 65536. Its line began at 101,
    // in the first piece, so those early bytes must outlast that piece.
    for (std::size_t i = 0; i < text.size(); ++i) hay[65536 - 3 + i] = text[i];
    Outcome got = search_in_pieces(n, hay, {32768, 65536});
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.line, std::string(zorp::text_line_width, 'z'));
}

TEST(TextSearch, WideCaseClassesAndControlBytes) {
    Bytes text = bytes_of("aXa");
    zorp::TextNeedle n;
    zorp::text_needle_prepare(n, text.data(), text.size(), wide_upper);
    Bytes hay = bytes_of("\x01q\x83x\x85 tail");
    EXPECT_EQ(zorp::text_find(n, hay.data(), hay.size()), 2u);
    // The cut falls between 0x83 and 'x', inside the match at 2.
    Outcome got = search_in_pieces(n, hay, {3});
    EXPECT_EQ(got.line, std::string(".q\x83x\x85 tail"));
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        Bytes h(100 + rng() % 100);
        for (auto& b : h) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 'x' : 0x80 + rng() % 8);
        ASSERT_EQ(zorp::text_find(n, h.data(), h.size()), plain_find(h, text, wide_upper));
    }
}

}  // namespace
