// What follows a ^Z: padding or data, read at offsets wherever the reading's blocks fall,
// and the CR LF line ends before it.
#include "disk/end_mark.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(EndMark, OnlyPaddingAfterTheMarkEndsTheData) {
    const std::string block(65536, '\0');  // the reading's piece
    struct Case {
        const char* what;
        std::string contents;  // the ^Z is at offset 4
        AfterEndMark after;
    } cases[] = {
        {"the mark is the last byte", "a\r\n\r\x1a", AfterEndMark::padding},
        {"^Z, CR, LF and NUL", std::string("a\r\n\r\x1a\r\n\0\x1a", 9), AfterEndMark::padding},
        {"padding over two pieces", "a\r\n\r\x1a" + block + "\r\n", AfterEndMark::padding},
        {"a letter", "a\r\n\r\x1a\r\nz", AfterEndMark::data},
        {"a letter in the second piece", "a\r\n\r\x1a" + block + "z\r\n", AfterEndMark::data},
        {"a blank", "a\r\n\r\x1a ", AfterEndMark::data},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir.file("IN.TXT"), c.contents);
        int handle = file_open_read(("C:" + dir.file("IN.TXT")).c_str());
        ASSERT_TRUE(handle_is_open(handle));
        int64_t bytes = -1;
        EXPECT_EQ(look_after_end_mark(handle, 4, &bytes), c.after) << c.what;
        EXPECT_EQ(bytes, (int64_t)c.contents.size() - 4) << c.what;
        EXPECT_EQ(file_position(handle), 0) << c.what << ": the position is left alone";
        file_close(handle);
    }
}

TEST(EndMark, LineEndsBeforeTheMarkAreCrLfPairs) {
    const std::string piece(65524, 'x');  // its CR LF falls on both sides of offset 65536
    TempDir dir;
    // A lone CR and a lone LF are data; a CR LF pair may straddle the reading's pieces.
    const std::string text = "a\r\nb\rc\nd\r\n" + piece + "\r\n" + "e\r\n\x1a";
    write_file(dir.file("IN.TXT"), text);
    int handle = file_open_read(("C:" + dir.file("IN.TXT")).c_str());
    ASSERT_TRUE(handle_is_open(handle));
    EXPECT_EQ(line_ends_before(handle, (int64_t)text.size() - 1), 4);
    EXPECT_EQ(line_ends_before(handle, 3), 1);
    EXPECT_EQ(line_ends_before(handle, 2), 0);
    EXPECT_EQ(line_ends_before(handle, 0), 0);
    file_close(handle);
}

}  // namespace
