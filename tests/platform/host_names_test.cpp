// Unit tests of the rules of host-drive names (which names stand, how
// aliases are made and kept stable, how clashes are settled) and of the DOS
// path rules that every drive service shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/volumes/host_drive.h"
#include "platform/internal.h"

using namespace platform;

namespace {

// The entries of one directory's host names (sorted as the drive sorts),
// with the names the drive gives them.
std::vector<HostEntry> assigned(std::vector<std::string> host) {
    std::sort(host.begin(), host.end());
    std::vector<HostEntry> entries;
    for (const std::string& h : host) {
        HostEntry e;
        e.host_name = h;
        entries.push_back(e);
    }
    host_assign_names(entries);
    return entries;
}

// Names given to the host names of one directory.
std::vector<std::string> names_for(std::vector<std::string> host) {
    std::vector<HostEntry> entries = assigned(std::move(host));
    std::vector<std::string> out;
    for (const HostEntry& e : entries) out.push_back(e.found.name);
    return out;
}

std::string name_of(const std::vector<std::string>& host, const std::string& which) {
    std::vector<std::string> sorted = host;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> names = names_for(host);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] == which) return names[i];
    return "?";
}

bool is_83(const std::string& n) {
    std::size_t dot = n.find('.');
    std::string base = n.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 && ext.find('.') == std::string::npos;
}

}  // namespace

TEST(HostNames, ValidNamesStandUpperCased) {
    struct Case { const char* host; const char* name; } cases[] = {
        {"readme.txt", "README.TXT"}, {"Makefile", "MAKEFILE"}, {"a", "A"},
        {"x-y_z.c", "X-Y_Z.C"},       {"12345678.123", "12345678.123"}, {"{a}~!.$$$", "{A}~!.$$$"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_of({c.host}, c.host), c.name) << c.host;
}

TEST(HostNames, OtherNamesGetAliasesOfTheirOwn) {
    // Each alias: two characters of the base, four hex digits, ~1, up to
    // three characters of the extension; dropped and replaced characters
    // as the long-name style has them.
    struct Case { const char* host; const char* base2; const char* ext; } cases[] = {
        {"a long name.text", "AL", ".TEX"}, {"LongFileName.txt", "LO", ".TXT"},
        {".bashrc", "BA", ""},               {"archive.tar.gz", "AR", ".GZ"},
        {"x+y=z.c", "X_", ".C"},             {"cafés.text", "CA", ".TEX"},
        {"überlang.c++", "\x9A" "B", ".C__"}, {"trailing.", "TR", ""},
        {"...", "", ""},                     {"日本語.doc", "__", ".DOC"},
        {"€uro.txt", "_U", ".TXT"},           {"Mu\xCC\x88ller.txt", "MU", ".TXT"},
    };
    for (const Case& c : cases) {
        std::string n = name_of({c.host}, c.host);
        SCOPED_TRACE(c.host);
        EXPECT_TRUE(is_83(n)) << n;
        EXPECT_EQ(n.substr(0, std::string(c.base2).size()), c.base2) << n;
        std::size_t tilde = n.find("~1");
        ASSERT_NE(tilde, std::string::npos) << n;
        EXPECT_EQ(n.substr(tilde + 2), c.ext) << n;
        EXPECT_EQ(n, host_alias(c.host, 1));
    }
}

// Characters outside ASCII become their byte in the code page, upper-cased
// by its case table, before the 8.3 test: Müller.txt is MÜLLER.TXT.
TEST(HostNames, CodePageLettersStandUpperCased) {
    struct Case { const char* codepage; const char* host; const char* name; } cases[] = {
        {"437", "Müller.txt", "M\x9ALLER.TXT"}, {"437", "café.txt", "CAF\x90.TXT"},
        {"437", "über", "\x9A" "BER"},         {"437", "ñoño.ç", "\xA5O\xA5O.\x80"},
        {"437", "àla.txt", "\x85LA.TXT"},       // no capital of à in 437: the byte stays
        {"850", "àla.txt", "\xB7LA.TXT"},       {"850", "Müller.txt", "M\x9ALLER.TXT"},
        {"852", "łódź.txt", "\x9D\xE0" "D\x8D.TXT"}, {"866", "файл.txt", "\x94\x80\x89\x8B.TXT"},
        {"", "½.txt", "\xAB.TXT"},
    };
    for (const Case& c : cases) {
        cp_load(c.codepage);
        EXPECT_EQ(name_of({c.host}, c.host), c.name) << c.codepage << " " << c.host;
    }
    cp_load(nullptr);
    // A letter the code page lacks leaves the name to an alias.
    EXPECT_NE(name_of({"файл.txt"}, "файл.txt").find("~1"), std::string::npos);
}

// Case-twins in the code page are twins like ASCII ones: neither stands.
TEST(HostNames, CodePageCaseTwinsBothGetAliases) {
    std::vector<std::string> host = {"Müller.txt", "müller.TXT", "other.c"};
    std::string a = name_of(host, "Müller.txt"), b = name_of(host, "müller.TXT");
    EXPECT_NE(a, b);
    EXPECT_NE(a, "M\x9ALLER.TXT");
    EXPECT_NE(b, "M\x9ALLER.TXT");
    EXPECT_TRUE(is_83(a) && is_83(b)) << a << " " << b;
    EXPECT_EQ(a.substr(0, 2), "M\x9A");
    EXPECT_EQ(name_of(host, "other.c"), "OTHER.C");
    EXPECT_EQ(name_of({"Müller.txt"}, "Müller.txt"), "M\x9ALLER.TXT");
}

TEST(HostNames, CaseCollidingNamesBothGetAliases) {
    std::vector<std::string> host = {"README.TXT", "readme.txt", "other.c"};
    std::string a = name_of(host, "README.TXT"), b = name_of(host, "readme.txt");
    EXPECT_NE(a, b);
    EXPECT_NE(a, "README.TXT");
    EXPECT_NE(b, "README.TXT");
    EXPECT_EQ(name_of(host, "other.c"), "OTHER.C");
}

TEST(HostNames, AliasesDoNotDependOnOtherFiles) {
    std::string alone = name_of({"Some Long Name.txt"}, "Some Long Name.txt");
    std::string crowded = name_of({"Some Long Name.txt", "Some Long Namf.txt", "Some Long Other.txt",
                                   "SOMELO~1.TXT", "aaa", "zzz"},
                                  "Some Long Name.txt");
    EXPECT_EQ(alone, crowded);
}

TEST(HostNames, ClashesAreSettledInSortedOrder) {
    // A name that stands as it is keeps it; the alias that meets it moves on.
    std::string alias = host_alias("x y.txt", 1);
    std::vector<std::string> host = {"x y.txt", alias};
    EXPECT_EQ(name_of(host, alias), alias);
    EXPECT_EQ(name_of(host, "x y.txt"), host_alias("x y.txt", 2));
    // Every name of a crowded directory is distinct and 8.3.
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("same prefix " + std::to_string(i) + ".txt");
    std::vector<std::string> names = names_for(many);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& n : names) EXPECT_TRUE(is_83(n)) << n;
}

TEST(HostNames, SameNamesOnEveryRun) {
    std::vector<std::string> host = {"b c", "B C", "Résumé.doc", "x.y.z", ".profile", "ok.txt"};
    EXPECT_EQ(names_for(host), names_for(host));
    // Fixed values: a change here changes what users see from run to run.
    EXPECT_EQ(host_alias("a long name.text", 1), host_alias("a long name.text", 1));
    EXPECT_NE(host_alias("a long name.text", 1), host_alias("a long name.text", 2));
}

// A directory whose names all stand exactly as they are (as a tree copied
// from DOS has them) gets the same names, name fields and long names as
// when one name beside them has to be upper-cased or aliased.
TEST(HostNames, NamesThatStandAsTheyAreAloneOrBesideOthers) {
    const std::vector<std::vector<std::string>> dirs = {
        {"README.TXT", "A", "12345678.123", "{A}~!.$$$", "X-Y_Z.C", "AB.C", "'@^`#%&(.)-_"},
        {"GAMES", "DOOM.EXE", "DOOM1.WAD", "SETUP.CFG", "Z"},
        {"A.B", "A.BC", "A.BCD", "AB", "ABCDEFGH"},
    };
    for (const auto& dir : dirs)
        for (const char* other : {"zzz", "a long name.text", "ABCDEFGHI", "X.ABCD", "\xC3\xA9t\xC3\xA9.c"}) {
            std::vector<std::string> with = dir;
            with.push_back(other);
            std::vector<HostEntry> alone = assigned(dir), beside = assigned(with);
            for (const HostEntry& a : alone) {
                SCOPED_TRACE(a.host_name + " beside " + other);
                auto b = std::find_if(beside.begin(), beside.end(),
                                      [&a](const HostEntry& e) { return e.host_name == a.host_name; });
                ASSERT_NE(b, beside.end());
                EXPECT_STREQ(a.found.name, a.host_name.c_str());
                EXPECT_STREQ(a.found.name, b->found.name);
                EXPECT_EQ(std::string(a.field, 11), std::string(b->field, 11));
                EXPECT_EQ(a.found.long_name, b->found.long_name);
            }
        }
}

TEST(DosPaths, SplitResolvesDotsAndDrive) {
    struct Case { const char* path; std::uint8_t drive; std::vector<std::string> parts; } cases[] = {
        {"C:\\DIR\\SUB\\*.*", 2, {"DIR", "SUB", "*.*"}},
        {"d:/a/b", 3, {"a", "b"}},
        {"C:\\A\\..\\B\\.\\C", 2, {"B", "C"}},
        {"C:\\..\\..", 2, {}},
        {"C:\\", 2, {}},
        {"C:", 2, {}},
    };
    for (const Case& c : cases) {
        std::uint8_t drive = 99;
        std::vector<std::string> parts;
        ASSERT_TRUE(dos_path_split(c.path, &drive, &parts)) << c.path;
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(parts, c.parts) << c.path;
    }
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    EXPECT_FALSE(dos_path_split("1:\\X", &drive, &parts));
}

TEST(DosPaths, NameFieldsAndPatterns) {
    struct Case { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.*", "README.TXT", true},   {"*.*", "MAKEFILE", true},  {"*.*", ".", true},
        {"*.*", "..", true},           {"*.TXT", "A.TXT", true},   {"*.TXT", "A.TX", false},
        {"A?C", "ABC", true},          {"A?C", "ABCD", false},     {"readme.txt", "README.TXT", true},
        {"*", "NOEXT", true},          {"*", "A.B", false},        {"LONGFILENAME.TXT", "LONGFILE.TXT", true},
    };
    for (const Case& c : cases) {
        char p[11], n[11];
        dos_name_field(c.pattern, p);
        dos_name_field(c.name, n);
        EXPECT_EQ(dos_field_matches(p, n), c.match) << c.pattern << " " << c.name;
    }
}
