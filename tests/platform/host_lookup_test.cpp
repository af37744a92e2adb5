// Unit tests of host path lookups as a walk makes them, one directory
// below the one before: a lookup must find what a lookup from the root
// finds, after a listing was read again (the directory changed under the
// walk, by another program) and after a change this process made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/volumes/host_drive.h"

using namespace platform;

namespace {

struct Tree {
    std::string root;
    Tree() {
        char name[] = "/tmp/zq-host-lookup-XXXXXX";
        root = ::mkdtemp(name);
    }
    ~Tree() { std::system(("rm -rf '" + root + "'").c_str()); }
    void dir(const std::string& rel) const { ::mkdir((root + "/" + rel).c_str(), 0755); }
    void file(const std::string& rel) const {
        if (FILE* f = std::fopen((root + "/" + rel).c_str(), "w")) std::fclose(f);
    }
    void rename(const std::string& from, const std::string& to) const {
        ::rename((root + "/" + from).c_str(), (root + "/" + to).c_str());
    }
};

DosError lookup(const Tree& t, std::vector<std::string> parts, std::string* host = nullptr) {
    std::string path;
    FoundEntry e;
    DosError err = host_resolve(t.root, parts, &path, &e);
    if (host) *host = path;
    return err;
}

}  // namespace

TEST(HostLookup, DeeperAndSideways) {
    Tree t;
    for (const char* d : {"A", "A/B", "A/B/C", "A/D", "E"}) t.dir(d);
    t.file("A/B/C/F.TXT");
    t.file("A/D/G.TXT");
    std::string host;
    EXPECT_EQ(lookup(t, {"A", "B", "C", "F.TXT"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/A/B/C/F.TXT");
    EXPECT_EQ(lookup(t, {"A", "D", "G.TXT"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/A/D/G.TXT");
    EXPECT_EQ(lookup(t, {"A", "B", "C"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/A/B/C");
    EXPECT_EQ(lookup(t, {"A", "B", "X"}), err_file_not_found);
    EXPECT_EQ(lookup(t, {"A", "X", "C"}), err_path_not_found);
    EXPECT_EQ(lookup(t, {"A", "D", "G.TXT", "H"}), err_path_not_found);  // a file on the way
    EXPECT_EQ(lookup(t, {"E"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/E");
    EXPECT_EQ(lookup(t, {}, &host), err_none);
    EXPECT_EQ(host, t.root);
}

TEST(HostLookup, ADirectoryListedAgainIsLookedInAgain) {
    Tree t;
    for (const char* d : {"A", "A/B", "A/B/C"}) t.dir(d);
    EXPECT_EQ(lookup(t, {"A", "B", "C"}), err_none);
    // Another program renames B; the walk lists A (which reads it again)
    // and then looks below it.
    t.rename("A/B", "A/Z");
    std::vector<FoundEntry> listed;
    ASSERT_EQ(host_find(t.root, {"A"}, listed), err_none);
    EXPECT_EQ(lookup(t, {"A", "B", "C"}), err_path_not_found);
    std::string host;
    EXPECT_EQ(lookup(t, {"A", "Z", "C"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/A/Z/C");
}

TEST(HostLookup, AfterAChangeOfThisProcess) {
    Tree t;
    for (const char* d : {"A", "A/B", "A/B/C"}) t.dir(d);
    EXPECT_EQ(lookup(t, {"A", "B", "C"}), err_none);
    t.rename("A/B", "A/Y");
    host_files_changed();
    EXPECT_EQ(lookup(t, {"A", "B", "C"}), err_path_not_found);
    EXPECT_EQ(lookup(t, {"A", "Y", "C"}), err_none);
    // A file deleted through the drive: its directory's listing goes.
    t.file("A/Y/C/F.TXT");
    host_files_changed();
    EXPECT_EQ(lookup(t, {"A", "Y", "C", "F.TXT"}), err_none);
    EXPECT_EQ(host_delete(t.root, {"A", "Y", "C", "F.TXT"}), err_none);
    EXPECT_EQ(lookup(t, {"A", "Y", "C", "F.TXT"}), err_file_not_found);
}

// Listings that a walk has left behind keep only their directories: a file
// in one is still found by every name it goes by (short name, long name, the
// alias of a long host name), with the same alias as before, and a
// directory whose long name a file's differs from only in case is told
// apart as a whole listing tells it.
TEST(HostLookup, FilesOfDirectoriesWalkedLongAgo) {
    Tree t;
    t.dir("OLD");
    t.dir("OLD/SUB");
    t.file("OLD/F.TXT");
    t.file("OLD/a long name.txt");
    t.file("OLD/Sub2");
    t.dir("OLD/sub2x");
    for (int i = 0; i < 8; ++i) t.dir("D" + std::to_string(i));
    std::vector<FoundEntry> old_listing, listed;
    ASSERT_EQ(host_find(t.root, {}, listed), err_none);
    ASSERT_EQ(host_find(t.root, {"OLD"}, old_listing), err_none);
    std::string alias;
    for (const FoundEntry& f : old_listing)
        if (f.long_name == "a long name.txt") alias = f.name;
    ASSERT_FALSE(alias.empty());
    // The walk goes on through the other directories.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(host_find(t.root, {"D" + std::to_string(i)}, listed), err_none);
    std::string host;
    EXPECT_EQ(lookup(t, {"OLD", "SUB"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/OLD/SUB");
    EXPECT_EQ(lookup(t, {"OLD", "F.TXT"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/OLD/F.TXT");
    for (int i = 0; i < 8; ++i) ASSERT_EQ(host_find(t.root, {"D" + std::to_string(i)}, listed), err_none);
    EXPECT_EQ(lookup(t, {"OLD", alias}, &host), err_none);
    EXPECT_EQ(host, t.root + "/OLD/a long name.txt");
    for (int i = 0; i < 8; ++i) ASSERT_EQ(host_find(t.root, {"D" + std::to_string(i)}, listed), err_none);
    EXPECT_EQ(lookup(t, {"OLD", "a long name.txt"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/OLD/a long name.txt");
    for (int i = 0; i < 8; ++i) ASSERT_EQ(host_find(t.root, {"D" + std::to_string(i)}, listed), err_none);
    EXPECT_EQ(lookup(t, {"OLD", "SUB2"}, &host), err_none);
    std::string first = host;
    EXPECT_EQ(lookup(t, {"OLD", "sub2x"}, &host), err_none);
    EXPECT_EQ(host, t.root + "/OLD/sub2x");
    EXPECT_EQ(lookup(t, {"OLD", "MISSING.TXT"}), err_file_not_found);
    // The same answer a lookup gives in a fresh listing.
    host_files_changed();
    EXPECT_EQ(lookup(t, {"OLD", "SUB2"}, &host), err_none);
    EXPECT_EQ(host, first);
}
