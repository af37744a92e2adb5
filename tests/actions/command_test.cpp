// The command interpreter call and the quoting of words put into a command
// line: every quoted word reaches the command as exactly the bytes given,
// whatever quotes, blanks, semicolons or expansions it holds.
#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
