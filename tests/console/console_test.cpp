// The console of the emulated DOS: code page 437 glyphs under a UTF-8
// locale, bytes passed unchanged under the C locale, CR LF made LF under
// DOSNEWLINE=lf, and handle 1 written out before anything goes to handle 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

std::string write_through_console(const std::string& bytes, bool utf8) {
    platform::settings.utf8_console = utf8;
    testing::internal::CaptureStdout();
    platform::dos_write(platform::stdout_handle, bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                        nullptr);
    platform::dos_flush_output();
    return testing::internal::GetCapturedStdout();
}

TEST(Console, Utf8LocaleShowsCodePage437Glyphs) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"\x80", "\xC3\x87"},             // C cedilla
        {"\x81\x82", "\xC3\xBC\xC3\xA9"}, // u and e with accents
        {"\xB3", "\xE2\x94\x82"},         // box drawing vertical
        {"\xE1", "\xC3\x9F"},             // sharp s
        {"\xFF", "\xC2\xA0"},             // no-break space
        {"\x11", "\xE2\x97\x84"},         // the mark before hidden files
        {"AB\r\n\a\x01", "AB\r\n\a\x01"}, // everything else unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(write_through_console(c.bytes, true), c.shown);
}

// Plain bytes are passed over a word at a time: a byte that needs its glyph
// is found wherever it stands in a word and whatever is around it, and a
// byte next to the mark byte (10h, 12h) or below 80h (7Fh) is left alone.
TEST(Console, Utf8LocaleFindsEveryGlyphByteWhereverItStands) {
    const struct {
        char byte;
        std::string shown;
    } bytes[] = {{'\x11', "\xE2\x97\x84"}, {'\x80', "\xC3\x87"}, {'\xFF', "\xC2\xA0"},
                 {'\x10', "\x10"},         {'\x12', "\x12"},      {'\x7F', "\x7F"}};
    for (const auto& b : bytes) {
        for (std::size_t len = 1; len <= 20; ++len) {
            for (std::size_t at = 0; at < len; ++at) {
                std::string line(len, 'a');
                line[at] = b.byte;
                std::string want = std::string(at, 'a') + b.shown + std::string(len - at - 1, 'a');
                EXPECT_EQ(write_through_console(line, true), want) << len << " " << at;
            }
        }
    }
}

TEST(Console, LfNewlinesMakeEveryCrLfAnLf) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"AB\r\n", "AB\n"},
        {"\r\n\r\nX\r\n", "\n\nX\n"},
        {"A\rB\r\r\n\n\r", "A\rB\r\n\n\r"},  // a CR without LF stays
        {"\a\r\n\x80", "\a\n\x80"},
    };
    platform::settings.lf_newlines = true;
    for (const auto& c : cases) {
        EXPECT_EQ(write_through_console(c.bytes, false), c.shown);
        testing::internal::CaptureStderr();
        platform::dos_write_text(platform::stderr_handle, c.bytes.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown);
    }
    platform::settings.lf_newlines = false;
    EXPECT_EQ(write_through_console("AB\r\n", false), "AB\r\n");
}

TEST(Console, LongPlainRunsOnStandardErrorArriveWhole) {
    platform::settings.utf8_console = true;
    std::string text(3000, 'A');
    text += "\x80";
    testing::internal::CaptureStderr();
    platform::dos_write(platform::stderr_handle, text.data(), static_cast<std::uint16_t>(text.size()),
                        nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(3000, 'A') + "\xC3\x87");
}

TEST(Console, CLocalePassesEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(write_through_console(all, false), all);
}

TEST(Console, StandardOutputComesOutBeforeStandardError) {
    platform::settings.utf8_console = false;
    std::FILE* both = std::tmpfile();
    ASSERT_NE(both, nullptr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(both), 1);
    dup2(fileno(both), 2);
    platform::dos_write_text(platform::stdout_handle, "first ");
    platform::dos_write_text(platform::stderr_handle, "second ");
    platform::dos_write_text(platform::stdout_handle, "third");
    platform::dos_flush_output();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    std::rewind(both);
    char text[64] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, both);
    EXPECT_EQ(std::string(text, n), "first second third");
    std::fclose(both);
}

}  // namespace
