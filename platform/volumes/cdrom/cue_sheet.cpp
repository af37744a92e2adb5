// CUE sheets: a text that names the data files of a CD rip (BIN files) and
// the tracks in them. The first data track is the CD's file system: its
// sectors are read from its data file, found beside the sheet, as the CD
// reader reads an image of that layout (cd_source.h); audio tracks are
// passed over.
//
//   REM ...                          a remark
//   FILE "GAME.BIN" BINARY           the data file of the tracks below
//     TRACK 01 MODE1/2352            a track and its sector layout:
//       INDEX 00 00:00:00            AUDIO, MODE1/2048, MODE1/2352,
//       INDEX 01 00:02:00            MODE2/2352 (form 1 data), ...
//   (other commands: TITLE, PERFORMER, PREGAP, FLAGS, ... not needed)
//
// An index is a time in the data file, minutes:seconds:frames at 75
// frames a second, one frame a sector of its track's layout. A track runs
// from its first index to the next track's first index in the same file
// (its pregap, index 00 to 01, lies before its data), the last to the
// file's end. Its data starts at index 01.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/cdrom/cd_source.h"
#include "platform/volumes/image_kinds.h"

namespace platform {
namespace {

constexpr std::size_t largest_sheet = 64 * 1024;
constexpr std::uint64_t frames_per_second = 75;

const char* const keywords[] = {"REM", "FILE", "TITLE", "PERFORMER", "CATALOG", "CDTEXTFILE", "SONGWRITER", "TRACK"};

bool same_word(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// A text (no NUL or other control bytes but blanks and line ends) whose
// first word is a command of a CUE sheet.
bool cue_signature(const std::uint8_t* head, std::size_t n, std::uint64_t size) {
    if (size > largest_sheet) return false;
    std::size_t p = 0;
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) p = 3;  // a UTF-8 mark
    for (std::size_t i = p; i < n; ++i)
        if (head[i] < 0x20 && head[i] != '\t' && head[i] != '\r' && head[i] != '\n') return false;
    while (p < n && std::isspace(head[p])) ++p;
    std::string word;
    while (p < n && std::isalpha(head[p])) word += static_cast<char>(head[p++]);
    if (p < n && !std::isspace(head[p])) return false;
    for (const char* k : keywords)
        if (same_word(word, k)) return true;
    return false;
}

struct CueTrack {
    std::size_t file = 0;         // which FILE it lies in
    std::string mode;             // AUDIO, MODE1/2352, ...
    std::int64_t first_index = -1;  // frame of its first index in the file
    std::int64_t data_index = -1;   // frame of index 01
};

// The words of a line; a quoted word keeps its blanks.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        if (p >= line.size()) break;
        std::string w;
        if (line[p] == '"') {
            std::size_t close = line.find('"', p + 1);
            if (close == std::string::npos) close = line.size();
            w = line.substr(p + 1, close - p - 1);
            p = close + 1;
        } else {
            while (p < line.size() && !std::isspace(static_cast<unsigned char>(line[p]))) w += line[p++];
        }
        words.push_back(w);
    }
    return words;
}

// mm:ss:ff as frames; -1 when it is not one.
std::int64_t frames_of(const std::string& t) {
    unsigned m = 0, s = 0, f = 0;
    char extra = 0;
    if (std::sscanf(t.c_str(), "%u:%u:%u%c", &m, &s, &f, &extra) != 3 || s >= 60 || f >= 75 || m > 9999) return -1;
    return (static_cast<std::int64_t>(m) * 60 + s) * static_cast<std::int64_t>(frames_per_second) + f;
}

// Bytes of one frame of a track's layout; 0 for a layout not known.
std::uint32_t frame_bytes(const std::string& mode) {
    if (same_word(mode, "MODE1/2048")) return cd_sector_bytes;
    if (same_word(mode, "MODE2/2336")) return 2336;
    if (same_word(mode, "AUDIO") || same_word(mode, "MODE1/2352") || same_word(mode, "MODE2/2352") ||
        same_word(mode, "CDG") || same_word(mode, "CDI/2352"))
        return cd_raw_sector_bytes;
    return 0;
}

std::string cue_open(ByteSource& out, ByteSource&& file, const ImageBeside& beside) {
    std::string text(static_cast<std::size_t>(source_size(file)), '\0');
    if (!source_read(file, 0, text.data(), text.size())) return "the sheet cannot be read";
    source_close(file);

    std::vector<std::string> files;
    std::vector<std::string> file_kinds;
    std::vector<CueTrack> tracks;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> w = words_of(text.substr(start, end - start));
        start = end + 1;
        if (w.empty()) continue;
        if (same_word(w[0], "FILE") && w.size() >= 2) {
            files.push_back(w[1]);
            file_kinds.push_back(w.size() >= 3 ? w[2] : std::string());
        } else if (same_word(w[0], "TRACK") && w.size() >= 3) {
            if (files.empty()) return "a track comes before any FILE";
            CueTrack t;
            t.file = files.size() - 1;
            t.mode = w[2];
            tracks.push_back(t);
        } else if (same_word(w[0], "INDEX") && w.size() >= 3) {
            if (tracks.empty()) return "an index comes before any TRACK";
            std::int64_t at = frames_of(w[2]);
            if (at < 0) return "an index time is not minutes:seconds:frames";
            CueTrack& t = tracks.back();
            if (t.first_index < 0) t.first_index = at;
            if (w[1] == "01" || w[1] == "1") t.data_index = at;
        }
    }
    std::size_t data = 0;
    while (data < tracks.size() && same_word(tracks[data].mode, "AUDIO")) ++data;
    if (data == tracks.size()) return "it has no data track";
    const CueTrack& track = tracks[data];
    CdLayout layout = same_word(track.mode, "MODE1/2048")   ? CdLayout::cooked
                      : same_word(track.mode, "MODE1/2352") ? CdLayout::raw_mode1
                      : same_word(track.mode, "MODE2/2352") ? CdLayout::raw_mode2
                                                            : CdLayout::none;
    if (layout == CdLayout::none) return "its first data track is of a layout not read (" + track.mode + ")";
    if (track.data_index < 0 || track.first_index < 0 || track.data_index < track.first_index)
        return "its first data track has no index 01";
    if (!same_word(file_kinds[track.file], "BINARY")) return "its first data track is not in a BINARY file";

    // Where the track starts in its file: the tracks before it in the same
    // file, each frame at its own layout's size.
    std::uint64_t at = 0;
    std::int64_t frame = 0;
    std::uint32_t size = 0;  // bytes a frame of the track before
    for (std::size_t i = 0; i <= data; ++i) {
        const CueTrack& t = tracks[i];
        if (t.file != track.file) continue;
        if (t.first_index < frame) return "its indexes go back in time";
        at += static_cast<std::uint64_t>(t.first_index - frame) * size;
        frame = t.first_index;
        size = frame_bytes(t.mode);
        if (size == 0) return "a track before the data track is of a layout not known (" + t.mode + ")";
    }
    at += static_cast<std::uint64_t>(track.data_index - track.first_index) * size;
    std::uint64_t length = ~std::uint64_t{0};
    for (std::size_t i = data + 1; i < tracks.size(); ++i) {
        if (tracks[i].file != track.file || tracks[i].first_index < 0) continue;
        if (tracks[i].first_index < track.data_index) return "its indexes go back in time";
        length = static_cast<std::uint64_t>(tracks[i].first_index - track.data_index) * size;
        break;
    }

    ByteSource bin;
    if (!image_open_beside(beside, files[track.file], bin))
        return "its data file " + files[track.file] + " is not beside it";
    if (at >= source_size(bin)) return "its data track lies past the end of " + files[track.file];
    if (at == 0 && cd_detect_layout(bin) == layout) beside.stands_for = last_component(files[track.file]);
    ByteSource window;
    source_window(window, static_cast<ByteSource&&>(bin), at, length);
    cd_logical_source(out, static_cast<ByteSource&&>(window), 0, layout);
    return std::string();
}

}  // namespace

const ImageKind cue_kind{"CUE sheet", cue_signature, cue_open};

}  // namespace platform
