// The platform's getopt: GNU permutation, "--", _POSIX_OPTION_ORDER, "/" as
// an option starter, grouped letters, its messages, a long option refused
// whole and the two standard options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/services/getopt.h"

namespace {

struct Result {
    std::string letters;            // what getopt returned, in order
    std::vector<std::string> rest;  // argv[optind..] at the end
    std::string messages;           // standard error
};

// The words as a program's argv, ended by a null pointer.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

Result run(std::vector<std::string> words, const char* optstring = "iqdvn?") {
    std::vector<char*> argv = argv_of(words);
    int argc = static_cast<int>(words.size());
    platform::optind = 0;
    Result r;
    testing::internal::CaptureStderr();
    int c;
    while ((c = platform::getopt(argc, argv.data(), optstring)) != -1) r.letters += static_cast<char>(c);
    r.messages = testing::internal::GetCapturedStderr();
    for (int k = platform::optind; k < argc; ++k) r.rest.emplace_back(argv[k]);
    return r;
}

using Words = std::vector<std::string>;

TEST(Getopt, NonOptionsMoveBehindTheOptions) {
    unsetenv("_POSIX_OPTION_ORDER");
    Result r = run({"quorl", "a", "-i", "b", "/v", "c"});
    EXPECT_EQ(r.letters, "iv");
    EXPECT_EQ(r.rest, (Words{"a", "b", "c"}));
    EXPECT_EQ(r.messages, "");
}

TEST(Getopt, DoubleDashEndsTheOptions) {
    unsetenv("_POSIX_OPTION_ORDER");
    Result r = run({"quorl", "a", "-i", "--", "-v", "b"});
    EXPECT_EQ(r.letters, "i");
    EXPECT_EQ(r.rest, (Words{"a", "-v", "b"}));
}

TEST(Getopt, PosixOrderStopsAtTheFirstNonOption) {
    setenv("_POSIX_OPTION_ORDER", "1", 1);
    Result r = run({"quorl", "-i", "a", "-v"});
    unsetenv("_POSIX_OPTION_ORDER");
    EXPECT_EQ(r.letters, "i");
    EXPECT_EQ(r.rest, (Words{"a", "-v"}));
}

TEST(Getopt, GroupedLettersAndLoneStarters) {
    unsetenv("_POSIX_OPTION_ORDER");
    Result r = run({"quorl", "-iiv", "-", "/qn", "/"});
    EXPECT_EQ(r.letters, "iivqn");
    EXPECT_EQ(r.rest, (Words{"-", "/"}));
}

TEST(Getopt, Messages) {
    unsetenv("_POSIX_OPTION_ORDER");
    struct Case {
        std::string word;
        std::string letters;
        std::string message;
    } cases[] = {
        {"-x", "?", "quorl: unrecognized option `-x'\n"},
        {"/I", "?", "quorl: unrecognized option `-I'\n"},
        {"-\x01", "?", "quorl: unrecognized option, character code 01\n"},
        {"-\xe9", "?", "quorl: unrecognized option, character code 0351\n"},
        {"-?", "?", ""},
        {"/?", "?", ""},
        {"-i:", "i?", "quorl: unrecognized option `-:'\n"},
        {"--frob", "?", "quorl: unrecognized option `--frob'\n"},  // one refusal, the whole word
        {"--i", "?", "quorl: unrecognized option `--i'\n"},
        {"-i--", "i??", "quorl: unrecognized option `--'\nquorl: unrecognized option `--'\n"},
    };
    for (const Case& c : cases) {
        Result r = run({"quorl", c.word});
        EXPECT_EQ(r.letters, c.letters) << c.word;
        EXPECT_EQ(r.messages, c.message) << c.word;
    }
}

TEST(Getopt, StandardOptions) {
    using platform::StandardOption;
    struct Case {
        std::vector<std::string> words;
        StandardOption want;
    } cases[] = {
        {{"quorl"}, StandardOption::none},
        {{"quorl", "-i", "c:"}, StandardOption::none},
        {{"quorl", "c:", "--help"}, StandardOption::help},
        {{"quorl", "--version", "--help"}, StandardOption::version},
        {{"quorl", "--help", "--version"}, StandardOption::help},
        {{"quorl", "--", "--help"}, StandardOption::none},
        {{"quorl", "--helpx", "-help", "/help"}, StandardOption::none},
    };
    for (Case& c : cases) {
        std::vector<char*> argv = argv_of(c.words);
        EXPECT_EQ(platform::standard_option(static_cast<int>(c.words.size()), argv.data()), c.want)
            << c.words.back();
    }
}

TEST(Getopt, OptionValues) {
    unsetenv("_POSIX_OPTION_ORDER");
    std::vector<std::string> words = {"prog", "-afile", "-b", "value", "x"};
    std::vector<char*> argv = argv_of(words);
    platform::optind = 0;
    EXPECT_EQ(platform::getopt(5, argv.data(), "a:b:"), 'a');
    EXPECT_STREQ(platform::optarg, "file");
    EXPECT_EQ(platform::getopt(5, argv.data(), "a:b:"), 'b');
    EXPECT_STREQ(platform::optarg, "value");
    EXPECT_EQ(platform::getopt(5, argv.data(), "a:b:"), -1);
    EXPECT_EQ(platform::optind, 4);
}

}  // namespace
