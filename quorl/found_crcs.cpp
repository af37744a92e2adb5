// The handed-over CRCs, by directory and 12-byte name; under each key the
// files in the order they arrived, each taken once.
#include "quorl/found_crcs.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/bytes.h"

namespace quorl {

namespace {

struct Handed {
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    std::uint32_t crc;
    bool readable;
    bool taken;
};

std::unordered_map<std::string, std::vector<Handed>> handed;
bool pending = false;
bool pending_readable = false;
std::uint32_t pending_crc = 0;

std::string key_of(DirRef dir, const std::uint8_t* name12) {
    std::string k(sizeof dir + name_size, '\0');
    std::memcpy(k.data(), &dir, sizeof dir);
    std::memcpy(k.data() + sizeof dir, name12, name_size);
    return k;
}

}  // namespace

void found_crc_pending(bool readable, std::uint32_t crc) {
    pending = true;
    pending_readable = readable;
    pending_crc = crc;
}

void found_crc_take(DirRef dir, const std::uint8_t* name, std::uint16_t length, const std::uint8_t* record) {
    if (!pending) return;
    pending = false;
    // The name as the index keeps it: its first 12 bytes, zero-filled.
    std::uint8_t name12[name_size] = {};
    std::memcpy(name12, name, length < name_size ? length : name_size);
    found_crc_add(dir, name12, shared::ld16(record + rec_time), shared::ld16(record + rec_date),
                  shared::ld32(record + rec_size), pending_crc, pending_readable);
}

void found_crc_add(DirRef dir, const std::uint8_t* name12, std::uint16_t time, std::uint16_t date,
                   std::uint32_t size, std::uint32_t crc, bool readable) {
    handed[key_of(dir, name12)].push_back(Handed{time, date, size, crc, readable, false});
}

bool found_crc_handed(const FileFacts& facts, const std::uint8_t* name) {
    if (handed.empty()) return false;
    auto it = handed.find(key_of(facts.dir, name));
    if (it == handed.end()) return false;
    for (const Handed& h : it->second)
        if (h.time == facts.time && h.date == facts.date && h.size == facts.size) return true;
    return false;
}

bool found_crc_of(const FileFacts& facts, const std::uint8_t* name, std::uint32_t* crc, bool* readable) {
    if (handed.empty()) return false;
    auto it = handed.find(key_of(facts.dir, name));
    if (it == handed.end()) return false;
    for (Handed& h : it->second) {
        if (h.taken || h.time != facts.time || h.date != facts.date || h.size != facts.size) continue;
        h.taken = true;
        *crc = h.crc;
        *readable = h.readable;
        return true;
    }
    return false;
}

}  // namespace quorl
