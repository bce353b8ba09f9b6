// The job's own files: made new over a leftover of the user's (keeping its case-blind
// spelling, never writing through a hard link), refused at a link or a directory, opened
// without following a link, removed only as regular files of the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fault_injection.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

// Runs the own-file routines against leftovers, links, directories and another user's file, and
// checks both what they return and what is left on disk. Each test works in dir as the current
// directory, while elsewhere holds the files that a link in dir leads to, which must come through
// unchanged. A refusal shows as -1 in a result without a stop, with the reason in errno, so errno
// is read right after the call it belongs to.
class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(dir.path().c_str()), 0); }
    void TearDown() override {
        remove_fault();
        ASSERT_EQ(chdir("/"), 0);
    }
    bool is_link(const std::string& name) const {
        struct stat st;
        // lstat looks at the link itself; stat would follow it, and would fail on the dangling
        // one.
        return lstat(dir.file(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    TempDir dir, elsewhere;
};

TEST_F(OwnFiles, ALeftoverIsMadeNewUnderItsOwnSpellingAndItsHardLinkKeepsItsBytes) {
    write_file(elsewhere.file("OTHER"), "kept bytes");
    // One file under two names: writing into the leftover in place would change OTHER as well.
    ASSERT_EQ(link(elsewhere.file("OTHER").c_str(), dir.file("wkmerge1.dat").c_str()), 0);
    EXPECT_EQ(own_file_state("WKMERGE1.DAT").value(), OwnFile::own);
    int handle = file_create_own("WKMERGE1.DAT").value();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(file_write(handle, "new", 3), 3);
    file_close(handle);
    // The new bytes are under the old lower-case name, and no second file in upper case appears
    // beside it.
    EXPECT_EQ(read_file(dir.file("wkmerge1.dat")), "new");
    EXPECT_FALSE(file_exists(dir.file("WKMERGE1.DAT")));
    EXPECT_EQ(read_file(elsewhere.file("OTHER")), "kept bytes");
}

TEST_F(OwnFiles, ALinkIsNeitherFollowedNorReplacedNorRemoved) {
    write_file(elsewhere.file("TARGET"), "target");
    // The dangling link shows whether a create follows links: if it did, NONE would appear in
    // elsewhere.
    const std::string links[][2] = {{"LINK.DAT", elsewhere.file("TARGET")}, {"DANGLING.DAT", elsewhere.file("NONE")}};
    for (const auto& [name, target] : links) {
        ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        EXPECT_EQ(own_file_state(name.c_str()).value(), OwnFile::refused) << name;
        // Cleared so that the EEXIST below must come from the create.
        errno = 0;
        EXPECT_EQ(file_create_own(name.c_str()).value(), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_EQ(file_open_read_own(name.c_str()).value(), -1) << name;
        EXPECT_EQ(errno, ELOOP) << name;
        EXPECT_EQ(file_open_read_write_own(name.c_str()).value(), -1) << name;
        EXPECT_EQ(errno, ELOOP) << name;
        EXPECT_EQ(file_remove_own(name.c_str()).value(), -1) << name;
        EXPECT_EQ(errno, EPERM) << name;
        EXPECT_TRUE(is_link(name)) << name;
    }
    EXPECT_EQ(read_file(elsewhere.file("TARGET")), "target");
    EXPECT_FALSE(file_exists(elsewhere.file("NONE")));
}

TEST_F(OwnFiles, MissingFilesAndDirectoriesFailWithTheSystemsReason) {
    EXPECT_EQ(own_file_state("NONE.DAT").value(), OwnFile::missing);
    EXPECT_EQ(file_remove_own("NONE.DAT").value(), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(file_open_read_own("NONE.DAT").value(), -1);
    EXPECT_EQ(errno, ENOENT);
    // A directory is no leftover to replace: create and open both fail with EISDIR.
    dir.subdir("DIR.DAT");
    EXPECT_EQ(file_create_own("DIR.DAT").value(), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file_open_read_own("DIR.DAT").value(), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(file_create_own("NO/SUCH.DAT").value(), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A failed removal of the leftover is the create's failure, not a refusal.
TEST_F(OwnFiles, AFailedRemovalOfTheLeftoverFailsTheCreate) {
    write_file(dir.file("SORTPARM.TMP"), "stale");
    // The first removal fails with EIO, and that reason must reach the caller in place of the
    // EEXIST of a refusal.
    install_fault({FaultOperation::remove, 1, FaultAction::fail});
    EXPECT_EQ(file_create_own("SORTPARM.TMP").value(), -1);
    EXPECT_EQ(errno, EIO);
    remove_fault();
    EXPECT_EQ(read_file(dir.file("SORTPARM.TMP")), "stale");
    EXPECT_EQ(file_remove_own("SORTPARM.TMP").value(), 0);
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.TMP")));
}

TEST_F(OwnFiles, AnotherUsersFileIsRefused) {
    // Giving a file to another user takes root's rights, so the test is skipped without them.
    if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
    write_file(dir.file("THEIRS.DAT"), "theirs");
    ASSERT_EQ(chown(dir.file("THEIRS.DAT").c_str(), 65534, 65534), 0);
    EXPECT_EQ(own_file_state("THEIRS.DAT").value(), OwnFile::refused);
    EXPECT_EQ(file_create_own("THEIRS.DAT").value(), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(file_remove_own("THEIRS.DAT").value(), -1);
    // Root could overwrite or remove this file, so it is the routines' own check of the owner that
    // keeps it.
    EXPECT_EQ(read_file(dir.file("THEIRS.DAT")), "theirs");
}

}  // namespace
