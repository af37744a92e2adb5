// The command interpreter call and the quoting of words put into a command
// line: every quoted word reaches the command as exactly the bytes given,
// whatever quotes, blanks, semicolons or expansions it holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

std::string quoted(const char* word) {
    char out[512] = "";
    EXPECT_TRUE(platform::shell_quote(word, out, sizeof out));
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratch_file(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zq-command-" + std::to_string(::getpid()) + name;
}

TEST(ShellQuote, WordsBecomeSingleQuotedRuns) {
    struct Case { const char* word; const char* expected; };
    const Case cases[] = {
        {"C:\\DOC\\A.TXT", "'C:\\DOC\\A.TXT'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"a b;c", "'a b;c'"},
        {"$(x)`y`", "'$(x)`y`'"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.word), c.expected) << c.word;
}

TEST(ShellQuote, AppendsAndRefusesWhatDoesNotFit) {
    char out[8] = "ls ";
    EXPECT_TRUE(platform::shell_quote("ab", out, sizeof out));  // ls 'ab' + NUL = 8
    EXPECT_STREQ(out, "ls 'ab'");
    char small[8] = "ls ";
    EXPECT_FALSE(platform::shell_quote("abc", small, sizeof small));
    EXPECT_STREQ(small, "ls ");
}

TEST(RunCommand, NastyWordsArriveUnchanged) {
    const std::string marker = scratch_file("-marker");
    const std::string words[] = {
        "plain", "two  blanks ", "semi;colon", "quote'single", "quote\"double",
        "$(touch " + marker + ")", "`touch " + marker + "`", "back\\slash", "star *", "-n",
        "new\nline", "\xE4\xF6 high bytes",
    };
    const std::string out = scratch_file("-out");
    for (const std::string& w : words) {
        char line[1024] = "printf '%s' ";
        ASSERT_TRUE(platform::shell_quote(w.c_str(), line, sizeof line));
        std::string cmd = std::string(line) + " > " + quoted(out.c_str());
        EXPECT_EQ(platform::run_command(cmd.c_str()), 0) << w;
        EXPECT_EQ(slurp(out), w);
    }
    EXPECT_FALSE(std::ifstream(marker).good()) << "a quoted word ran a command";
    std::remove(out.c_str());
}

TEST(RunCommand, GivesTheExitCodeAndUsesComspec) {
    ::unsetenv("COMSPEC");
    EXPECT_EQ(platform::run_command("exit 3"), 3);
    ::setenv("COMSPEC", "/bin/bash", 1);
    EXPECT_EQ(platform::run_command("[[ -n $BASH_VERSION ]]"), 0);
    ::setenv("COMSPEC", "/nonexistent/shell", 1);
    EXPECT_EQ(platform::run_command("true"), -1);
    ::unsetenv("COMSPEC");
}

// shell_compose: a table of command texts, each "*" in another place of
// the text's own quoting, against names made to break out of a quote. Every
// composed line is run by sh and bash: no name may run anything (a marker
// file would appear), and where a result is expected it is the text with
// the name in place.
struct Template {
    const char* text;
    const char* expected;  // with @ for the name; null: not compared
    bool nested;           // the "*" stands where text is parsed once more
};
const Template templates[] = {
    {"printf '[%s]' *", "[@]", false},
    {"printf '[%s]' * *", "[@][@]", false},
    {"printf '[%s]' '*'", "[@]", false},
    {"printf '[%s]' 'x*y'", "[x@y]", false},
    {"printf '[%s]' \"*\"", "[@]", false},
    {"printf '[%s]' \"x*y\"", "[x@y]", false},
    {"printf '[%s]' x*y", "[x@y]", false},
    {"printf '[%s]' \\*", "[@]", false},
    {"printf '[%s]' \"\\*\"", "[\\@]", false},
    {"printf '[%s]' \"$(printf %s *)\"", "[@]", true},
    {"printf '[%s]' \"$(printf %s \"*\")\"", "[@]", true},
    {"printf '[%s]' \"$( (printf %s *) )\"", "[@]", true},
    {"printf '[%s]' \"`printf %s *`\"", "[@]", true},
    {"printf '[%s]' `printf %s *`", nullptr, true},
    {"printf '[%s]' \"${x:-*}\"", nullptr, true},
    {"printf '[%s]' $'*'", nullptr, true},
    {"printf '[%s]' $*", nullptr, true},
    {"cat <<E\n*\nE", nullptr, true},
};
const char* const names[] = {
    "plain", "a b", "it's", "x;touch M1", "$(touch M2)", "`touch M3`", "\"; touch M4; \"",
    "\\", "a\\'b;touch M5;'", "\\\"$(touch M6)", "'$(touch M7)'", "x\ny;touch M8",
};

std::string with_name(const char* expected, const std::string& name) {
    std::string out;
    for (const char* p = expected; *p; ++p) out += *p == '@' ? name : std::string(1, *p);
    return out;
}

bool has_marker(const std::string& dir) {
    for (int i = 1; i <= 8; ++i)
        if (std::ifstream(dir + "/M" + std::to_string(i)).good()) return true;
    return false;
}

TEST(ShellCompose, NoNameRunsAnythingWhereverItsStarStands) {
    const std::string dir = scratch_file("-compose");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string out = dir + "/out";
    for (const Template& t : templates) {
        for (const char* name : names) {
            char line[4096];
            const char* words[] = {name};
            platform::Compose r = platform::shell_compose(t.text, words, 1, line, sizeof line);
            bool plain = std::strpbrk(name, "$`\"\\") == nullptr;
            if (r == platform::Compose::unsafe) {
                EXPECT_FALSE(plain) << t.text << " refused " << name;
                EXPECT_TRUE(t.nested) << t.text << " refused " << name;
                continue;
            }
            ASSERT_EQ(r, platform::Compose::ok) << t.text;
            for (const char* shell : {"/bin/sh", "/bin/bash"}) {
                ::setenv("COMSPEC", shell, 1);
                std::string cmd = "cd '" + dir + "' && { " + std::string(line) + "\n} > out";
                platform::run_command(cmd.c_str());
                EXPECT_FALSE(has_marker(dir)) << shell << ": " << line;
                if (t.expected) {
                    EXPECT_EQ(slurp(out), with_name(t.expected, name)) << shell << ": " << line;
                }
                std::system(("rm -f '" + dir + "'/M*").c_str());
            }
        }
    }
    ::unsetenv("COMSPEC");
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ShellCompose, TwoWordsAndTheBound) {
    char line[64];
    const char* words[] = {"/x/A.ZIP", "IN.TXT"};
    ASSERT_EQ(platform::shell_compose("ls *", words, 2, line, sizeof line), platform::Compose::ok);
    EXPECT_STREQ(line, "ls '/x/A.ZIP' 'IN.TXT'");
    ASSERT_EQ(platform::shell_compose("ls \"*\"", words, 2, line, sizeof line), platform::Compose::ok);
    EXPECT_STREQ(line, "ls \"\"'/x/A.ZIP' 'IN.TXT'\"\"");
    char small[12];
    EXPECT_EQ(platform::shell_compose("ls *", words, 2, small, sizeof small), platform::Compose::too_long);
    EXPECT_EQ(platform::shell_compose("0123456789ab", words, 0, small, sizeof small), platform::Compose::too_long);
    EXPECT_EQ(platform::shell_compose("0123456789a", words, 0, small, sizeof small), platform::Compose::ok);
}

}  // namespace
