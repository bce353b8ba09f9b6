// Delimited records: locating a field by number, and lining up numeric fields.
#include "keys/delimited_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morva;

namespace {

// Feeds locate_field and align_numeric_field from tables of cases and compares both the bytes they
// give back and the text they print. Standard output is captured around each call because both
// functions report trouble there, and a good field must print nothing. locate_field gives a
// pointer into the record and a length, and a missing field is a null pointer with length 0.
// align_numeric_field fills a 16-byte buffer that the caller owns, so its result is read by count
// and not as a terminated string.
struct FieldCase {
    std::string record;
    int n;
    bool present;
    std::string value;
};

TEST(LocateField, FindsFieldsPlainQuotedUnterminatedAndEmpty) {
    // How the record ends decides whether a late field is missing or empty: "a,b,c" has no field
    // 3, but "a," and the empty record give an empty field for any later number tried here, such
    // as 7 or 5.
    const FieldCase cases[] = {
        {"a,b,c", 0, true, "a"},
        {"a,b,c", 2, true, "c"},
        {"a,b,c", 3, false, ""},
        {"'x,y',z", 0, true, "x,y"},
        {"'x,y',z", 1, true, "z"},
        {"\"x,y\",z", 0, true, "x,y"},
        {"\"x,y\",z", 1, true, "z"},
        {"a,", 1, true, ""},
        {"a,", 2, true, ""},
        {"a,", 7, true, ""},
        {"", 0, true, ""},
        {"", 5, true, ""},
        {"'abc", 0, true, "abc"},
        {"'abc", 1, false, ""},
        {"a,,c", 1, true, ""},
        {"a,'',c", 1, true, ""},
        {"a,'q\"r',c", 1, true, "q\"r"},
        {"a,b'c,d", 1, true, "b'c"},  // a quote inside a field is an ordinary character
        {"a,b'c,d", 2, true, "d"},
        {"'x'y,z", 1, true, "z"},     // text after the closing quote belongs to the field
        {"'x'y,z", 0, true, "x"},
        {"\"a',b\"", 1, false, ""},
        {"ab", 1, false, ""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE("record \"" + c.record + "\", field " + std::to_string(c.n));
        std::vector<unsigned char> record(c.record.begin(), c.record.end());
        // locate_field is given no record length, so the zero byte is what marks the end of the
        // record.
        record.push_back(0);
        // Starting from -1 shows that the call itself writes the 0 expected for a missing field.
        int length = -1;
        testing::internal::CaptureStdout();
        const unsigned char* field = locate_field(record.data(), c.n, &length);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.present) {
            // ASSERT leaves the test here, as the next line would read through a null pointer.
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), (size_t)length), c.value);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(field, nullptr);
            EXPECT_EQ(length, 0);
            // The field as the user numbers it: one more than its 0-based number.
            EXPECT_EQ(out, "Warning field " + std::to_string(c.n + 1) + " not present in the following record:\n" +
                               c.record + "\n");
        }
    }
}

struct AlignCase {
    std::string field;
    std::string aligned;
};

TEST(AlignNumericField, PlacesTheFieldAtTheRightOfSixteenCharacters) {
    const AlignCase cases[] = {
        {"-5", "-000000000000005"},
        {"12.5", "00000000000012.5"},
        {"", "0000000000000000"},
        {"1234567890123456", "1234567890123456"},
        {"-234567890123456", "-234567890123456"},
        {"9", "0000000000000009"},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.field);
        unsigned char aligned[16];
        testing::internal::CaptureStdout();
        align_numeric_field(reinterpret_cast<const unsigned char*>(c.field.data()), (int)c.field.size(),
                            reinterpret_cast<const unsigned char*>("rec"), 4, aligned);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(aligned), 16), c.aligned);
    }
}

TEST(AlignNumericField, AFieldOfMoreThanSixteenCharactersIsZeroWithItsMessage) {
    // The field starts at offset 2 and is a minus sign with 16 digits, 17 characters in all, one
    // more than the aligned form holds. Field number 1 is printed as 2.
    const std::string record = "x,-1234567890123456,y";
    const unsigned char* field = reinterpret_cast<const unsigned char*>(record.data()) + 2;
    unsigned char aligned[16];
    testing::internal::CaptureStdout();
    align_numeric_field(field, 17, reinterpret_cast<const unsigned char*>(record.c_str()), 1, aligned);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Field number 2 too long for numeric compare in string:\n" + record + "\n");
    // The sign survives although the digits are given up: a minus and 15 zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(aligned), 16), "-000000000000000");
}

}  // namespace
