// What follows a ^Z: padding or data, read at offsets wherever the reading's blocks fall,
// and the CR LF line ends before it; the losses a job notes and their report.
#include "disk/end_mark.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "status_checks.h"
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
        int handle = file_open_read(("C:" + dir.file("IN.TXT")).c_str()).value();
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
    int handle = file_open_read(("C:" + dir.file("IN.TXT")).c_str()).value();
    ASSERT_TRUE(handle_is_open(handle));
    EXPECT_EQ(line_ends_before(handle, (int64_t)text.size() - 1), 4);
    EXPECT_EQ(line_ends_before(handle, 3), 1);
    EXPECT_EQ(line_ends_before(handle, 2), 0);
    EXPECT_EQ(line_ends_before(handle, 0), 0);
    file_close(handle);
}

// The losses belong to the job that noted them: each input's first ^Z with data after it
// is reported, in input order, and bytes left out at an end stop the run without a line.
TEST(EndMark, AJobReportsTheLossesItNoted) {
    const struct {
        const char* label;
        void (*note)(Job& job);
        const char* report;
    } cases[] = {
        {"nothing noted", [](Job&) {}, nullptr},
        {"a sort's input",
         [](Job& job) { note_data_after_end_mark(job, 0, "C:IN.TXT", 3, 40); },
         "C:IN.TXT: data after ^Z in line 3 was not sorted (40 bytes).\n"},
        {"the first ^Z of an input only, inputs in their order",
         [](Job& job) {
             note_data_after_end_mark(job, 2, "C:B.TXT", 7, 5);
             note_data_after_end_mark(job, 2, "C:B.TXT", 9, 2);
             note_data_after_end_mark(job, 1, "C:A.TXT", 1, 12);
         },
         "C:A.TXT: data after ^Z in line 1 was not sorted (12 bytes).\n"
         "C:B.TXT: data after ^Z in line 7 was not sorted (5 bytes).\n"},
        {"bytes left out at an end", [](Job& job) { note_bytes_left_out(job); }, ""},
    };
    for (const auto& c : cases) {
        Job job;
        Job other;
        c.note(job);
        EXPECT_FALSE(input_data_left_out(other)) << c.label;
        EXPECT_GOES_ON(report_data_after_end_marks(other));
        EXPECT_EQ(input_data_left_out(job), c.report != nullptr) << c.label;
        const Status status = report_data_after_end_marks(job);
        if (c.report == nullptr) {
            EXPECT_TRUE(status.is_ok()) << c.label;
            continue;
        }
        EXPECT_TRUE(status.stopped()) << c.label;
        EXPECT_EQ(status.exit_code(), 4) << c.label;
        EXPECT_EQ(status.message(), c.report) << c.label;
    }
}

}  // namespace
