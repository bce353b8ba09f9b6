// qualify_file_name: upper case, the current drive, and names too long for their field.
#include "control/file_selector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/parameters.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

// One reply and the exact text that must stand in the same buffer after the call, since
// qualify_file_name rewrites the field in place.
struct QualifyCase {
    const char* reply;
    const char* qualified;
};

class QualifyFileName : public ::testing::TestWithParam<QualifyCase> {};

TEST_P(QualifyFileName, GivesTheCanonicalForm) {
    char field[file_name_size];
    // Every byte behind the reply is made 'z', so a terminator that does not move with the text
    // shows up: "data.txt" ends at index 8, while "C:DATA.TXT" needs its NUL at index 10.
    std::memset(field, 'z', sizeof field);
    std::strcpy(field, GetParam().reply);
    EXPECT_TRUE(value_of(qualify_file_name(field)));
    EXPECT_STREQ(field, GetParam().qualified);
}

// A colon marks a drive only as the second character: "a:" keeps its own, while ":x" still gets
// the current drive and becomes "C::X".
INSTANTIATE_TEST_SUITE_P(Names, QualifyFileName,
                         ::testing::Values(QualifyCase{"data.txt", "C:DATA.TXT"},
                                           QualifyCase{"d:\\in\\x.dat", "D:\\IN\\X.DAT"},
                                           QualifyCase{"a:", "A:"},
                                           QualifyCase{"\\work\\x", "C:\\WORK\\X"},
                                           QualifyCase{"", "C:"},  // stale bytes after the NUL are no drive
                                           QualifyCase{":x", "C::X"}));

// 253 characters and the two of "C:" make 255, the limit that the refusal message names.
TEST(QualifyFileNameLimits, TheLongestNameThatFitsGetsItsDrive) {
    char field[file_name_size];
    std::string name(253, 'n');
    std::strcpy(field, name.c_str());
    EXPECT_TRUE(value_of(qualify_file_name(field)));
    EXPECT_EQ(std::string(field), "C:" + std::string(253, 'N'));
}

// 254 characters and a drive would make 256. The refusal must return false and leave the name at
// its old length; the child is there to capture the message.
TEST(QualifyFileNameLimits, OneMoreIsRefused) {
    RunResult r = run_in_child("", [](void*) {
        struct {
            char field[file_name_size];
            char guard[8];
        } room;
        // The guard lies directly behind the field, so a byte written past the field's end would
        // change the printed G's.
        std::memset(room.guard, 'G', sizeof room.guard);
        std::string name(254, 'n');
        std::strcpy(room.field, name.c_str());
        std::printf("%d %zu %.8s", value_of(qualify_file_name(room.field)), std::strlen(room.field), room.guard);
    }, nullptr);
    EXPECT_EQ(r.out, "0 254 GGGGGGGG");
    EXPECT_EQ(r.err, "File name too long: at most 255 characters.\n");
}

// This name is already 255 characters long with its drive, so nothing is added and it still fits.
TEST(QualifyFileNameLimits, NameWithItsOwnDriveIsNeverTooLong) {
    char field[file_name_size];
    std::string name = "d:" + std::string(253, 'n');
    std::strcpy(field, name.c_str());
    EXPECT_TRUE(value_of(qualify_file_name(field)));
    EXPECT_EQ(std::strlen(field), 255u);
}

}  // namespace
