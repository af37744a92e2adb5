// zorp's name patterns. A pattern is compiled once per search into a list of
// items (literal, "?", "*", set); matching walks the name and the items in
// place and recurses only at "*", longest run first.
//
// The dot rule: while the pattern has a ".", "*" and "?" never step over a
// "." of the name; without one, "*" runs to the end and "?" takes "." too.
// A description is text: there "*" and "?" always take "." as well.
#include <cstring>
#include <vector>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "zorp/disk/walk.h"
#include "zorp/patterns.h"

namespace zorp {

bool pattern_has_no_dot = false;
bool pattern_over_text = false;

namespace {

enum class ItemKind : std::uint8_t { literal, any_one, any_run, set };

struct Item {
    ItemKind kind;
    std::uint8_t ch;            // literal: the byte
    const std::uint8_t* set;    // set: 32-byte bitmap, bit (c & 7) of byte (c >> 3)
};

std::vector<Item> compiled;
bool unmatchable = false;  // the search's word held a character the code page lacks

[[noreturn]] void pattern_error(const char* message) {
    platform::dos_write_text(platform::stderr_handle, message);
    platform::dos_exit(255);
}

bool in_set(const std::uint8_t* set, std::uint8_t c) { return (set[c >> 3] >> (c & 7)) & 1; }
void add_member(std::uint8_t* set, std::uint8_t c) { set[c >> 3] = static_cast<std::uint8_t>(set[c >> 3] | (1u << (c & 7))); }

// True when "*" and "?" may not step over a "." of the text matched.
bool dot_stops_wildcards() { return !pattern_has_no_dot && !pattern_over_text; }

bool match_from(const char* name, std::size_t item) {
    for (; item < compiled.size(); ++item) {
        const Item& it = compiled[item];
        auto c = static_cast<std::uint8_t>(*name);
        switch (it.kind) {
        case ItemKind::literal:
            if (c != it.ch || c == 0) return false;
            ++name;
            break;
        case ItemKind::any_one:
            if (c == 0) return false;
            if (c == '.' && dot_stops_wildcards()) return false;
            ++name;
            break;
        case ItemKind::set:
            if (c == 0 || !in_set(it.set, c)) return false;
            ++name;
            break;
        case ItemKind::any_run: {
            // A run that ends the pattern and may step over dots takes
            // whatever is left: no need to measure it.
            if (item + 1 == compiled.size() && !dot_stops_wildcards()) return true;
            std::size_t k = 0;
            if (!dot_stops_wildcards()) {
                k = std::strlen(name);
            } else {
                while (name[k] != 0 && name[k] != '.') ++k;
            }
            // A literal after the run can only follow it where the name
            // holds that byte: the other lengths are not tried.
            const Item* next = item + 1 < compiled.size() ? &compiled[item + 1] : nullptr;
            bool literal_next = next && next->kind == ItemKind::literal;
            for (std::size_t i = k + 1; i-- > 0;) {
                if (literal_next && static_cast<std::uint8_t>(name[i]) != next->ch) continue;
                if (match_from(name + i, item + 1)) return true;
            }
            return false;
        }
        }
    }
    return *name == 0;
}

}  // namespace

const char* build_set(std::uint8_t* bitmap, const char* text) {
    int previous = -1;  // the previous member, -1 for none
    while (*text != 0 && *text != ']') {
        auto c = static_cast<std::uint8_t>(*text);
        if (c == '-') {
            auto to = static_cast<std::uint8_t>(text[1]);
            if (previous < 0 || to == ']' || to == 0 || to < previous)
                pattern_error("Bad `[...]' range.\r\n");
            for (int v = previous + 1; v <= to; ++v) add_member(bitmap, static_cast<std::uint8_t>(v));
            previous = -1;
            text += 2;
            continue;
        }
        add_member(bitmap, c);
        previous = c;
        ++text;
    }
    return text;
}

void compile_pattern(const char* pattern) {
    compiled.clear();
    unmatchable = false;
    const char* p = pattern;
    while (*p != 0) {
        auto c = static_cast<std::uint8_t>(*p);
        if (c == '[') {
            auto* bitmap = static_cast<std::uint8_t*>(pool_alloc(32));
            std::memset(bitmap, 0, 32);
            bool negate = p[1] == '!';
            const char* start = p + (negate ? 2 : 1);
            const char* end = build_set(bitmap, start);
            if (*end != ']') pattern_error("No closing ']'\r\n");
            if (negate)
                for (int i = 0; i < 32; ++i) bitmap[i] = static_cast<std::uint8_t>(~bitmap[i]);
            // "[]" consumes no character and vanishes; "[!]" is every byte.
            if (end != p + 1) compiled.push_back({ItemKind::set, 0, bitmap});
            p = end + 1;
            continue;
        }
        if (c == '?') compiled.push_back({ItemKind::any_one, 0, nullptr});
        else if (c == '*') compiled.push_back({ItemKind::any_run, 0, nullptr});
        else compiled.push_back({ItemKind::literal, c, nullptr});
        ++p;
    }
}

void compile_unmatchable() { unmatchable = true; }

bool match_name(const char* name) { return !unmatchable && match_from(name, 0); }

bool match_folded_name(const char* name, std::size_t len) {
    char folded[long_name_size + 1];
    platform::cp_upper_text(name, len, folded);
    folded[len] = '\0';
    return match_name(folded);
}

}  // namespace zorp
