// Names compared as files (same_file), the exclusive create of a temporary output and the
// rename that puts it in place of the file a name stands for (file_replace).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/drives.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

class FileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        write_file(dir.file("A.TXT"), "a");
        write_file(dir.file("B.TXT"), "b");
        dir.subdir("X");
        ASSERT_EQ(symlink("A.TXT", dir.file("LINK.TXT").c_str()), 0);
        ASSERT_EQ(link(dir.file("A.TXT").c_str(), dir.file("HARD.TXT").c_str()), 0);
        ASSERT_EQ(symlink(dir.path().c_str(), dir.file("HERE").c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }
    TempDir dir;
};

TEST_F(FileIdentityTest, NamesAreComparedAsFiles) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"C:A.TXT", "C:A.TXT", true},
        {"C:A.TXT", "C:./A.TXT", true},
        {"C:A.TXT", "C:X/../A.TXT", true},
        {"C:A.TXT", "C:.\\A.TXT", true},
        {"C:A.TXT", "C:" + dir.file("A.TXT"), true},
        {"C:A.TXT", "C:a.txt", true},  // matched case-blind
        {"C:A.TXT", "C:LINK.TXT", true},
        {"C:A.TXT", "C:HARD.TXT", true},
        {"C:A.TXT", "C:HERE/A.TXT", true},
        {"C:A.TXT", "C:B.TXT", false},
        {"C:A.TXT", "C:NEW.TXT", false},  // one found, one not
        // Names of files not made yet: the same path once ".", ".." and links are resolved.
        {"C:NEW.TXT", "C:./NEW.TXT", true},
        {"C:NEW.TXT", "C:X/../NEW.TXT", true},
        {"C:NEW.TXT", "C:HERE/NEW.TXT", true},
        {"C:NEW.TXT", "C:NONE/../NEW.TXT", true},
        {"C:NEW.TXT", "C:X/NEW.TXT", false},
        {"C:NEW.TXT", "C:OTHER.TXT", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(c.a.c_str(), c.b.c_str()).value(), c.same) << c.a << " " << c.b;
        EXPECT_EQ(same_file(c.b.c_str(), c.a.c_str()).value(), c.same) << c.b << " " << c.a;
    }
}

// A temporary file goes beside the file a link leads to, named from the drive's root.
TEST_F(FileIdentityTest, ALinkLeadsToItsFilesName) {
    std::string sub = dir.subdir("SUB");
    write_file(sub + "/T.TXT", "t");
    ASSERT_EQ(symlink((sub + "/T.TXT").c_str(), dir.file("FAR.TXT").c_str()), 0);
    EXPECT_EQ(link_target_name("C:FAR.TXT").value(), "C:" + sub + "/T.TXT");
    EXPECT_EQ(link_target_name("C:LINK.TXT").value(), "C:" + dir.file("A.TXT"));
    EXPECT_EQ(link_target_name("C:A.TXT").value(), "C:A.TXT");      // no link
    EXPECT_EQ(link_target_name("C:NONE.TXT").value(), "C:NONE.TXT");  // nothing there
    setenv("MORVA_DRIVES", ("C=" + sub).c_str(), 1);  // the drive's root: names below it
    ASSERT_EQ(symlink("T.TXT", (sub + "/NEAR.TXT").c_str()), 0);
    EXPECT_EQ(link_target_name("C:\\NEAR.TXT").value(), "C:/T.TXT");
    EXPECT_EQ(link_target_name("C:\\LINK").value(), "C:\\LINK");
    unsetenv("MORVA_DRIVES");
}

TEST_F(FileIdentityTest, AnExclusiveCreateTakesTheReplacedFilesModeAndNothingInItsWay) {
    ASSERT_EQ(chmod(dir.file("A.TXT").c_str(), 0640), 0);
    int handle = file_create_exclusive("C:A.TXT.TMP", "C:A.TXT").value();
    ASSERT_GT(handle, 0);
    file_close(handle);
    struct stat st;
    ASSERT_EQ(stat(dir.file("A.TXT.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_EQ(file_create_exclusive("C:A.TXT.TMP", "C:A.TXT").value(), -1);  // already there
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(file_create_exclusive("C:LINK.TXT", "C:A.TXT").value(), -1);  // never through a link
    EXPECT_EQ(read_file(dir.file("A.TXT")), "a");

    handle = file_create_exclusive("C:FRESH.TMP", "C:NONE.TXT").value();  // nothing replaced: 0600
    ASSERT_GT(handle, 0);
    file_close(handle);
    ASSERT_EQ(stat(dir.file("FRESH.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileIdentityTest, AReplacementTakesThePlaceOfTheFileANameStandsFor) {
    write_file(dir.file("NEW1"), "sorted 1");
    ASSERT_TRUE(file_replace("C:NEW1", "C:LINK.TXT").value());  // onto the file the link leads to
    EXPECT_EQ(read_file(dir.file("A.TXT")), "sorted 1");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("LINK.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    write_file(dir.file("NEW2"), "sorted 2");
    ASSERT_TRUE(file_replace("C:NEW2", "C:HARD.TXT").value());  // the name, not its other names
    EXPECT_EQ(read_file(dir.file("HARD.TXT")), "sorted 2");
    EXPECT_EQ(read_file(dir.file("A.TXT")), "sorted 1");
    EXPECT_FALSE(file_exists(dir.file("NEW1")));
    EXPECT_FALSE(file_exists(dir.file("NEW2")));

    EXPECT_FALSE(file_replace("C:GONE", "C:B.TXT").value());
    EXPECT_EQ(read_file(dir.file("B.TXT")), "b");
}

}  // namespace
