// The job's output file: written in place, or, when it replaces the input, under a
// temporary name that takes the output's place only when put there.
#include "disk/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "job/job.h"
#include "platform/files.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        write_file(dir.file("IN.TXT"), "input");
    }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }
    // Creates, writes and closes the output as the sort writes it.
    void write_output(const char* name, const std::string& bytes) {
        int handle = value_of(create_output_or_fail(job, name));
        EXPECT_GOES_ON(write_or_fail(handle, bytes.data(), (int)bytes.size(), name));
        EXPECT_GOES_ON(close_output_or_fail(job, handle, name));
    }
    TempDir dir;
    Job job;
};

TEST_F(OutputFileTest, AnOutputThatReplacesNothingIsWrittenInPlace) {
    EXPECT_EQ(output_file_name(job, "C:OUT.TXT").value(), "C:OUT.TXT");
    write_output("C:OUT.TXT", "sorted");
    EXPECT_EQ(read_file(dir.file("OUT.TXT")), "sorted");
    EXPECT_GOES_ON(put_output_in_place(job, "C:OUT.TXT"));
    EXPECT_TRUE(remove_unfinished_output(job, "C:OUT.TXT").is_ok());
    EXPECT_EQ(read_file(dir.file("OUT.TXT")), "sorted");
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "input");
}

TEST_F(OutputFileTest, AnOutputThatReplacesTheInputLeavesItWholeUntilPutInPlace) {
    job.params.options = option_replaces_input;
    EXPECT_EQ(output_file_name(job, "C:./IN.TXT").value(), "C:./IN.TXT.MORVA-TMP");
    EXPECT_EQ(output_file_name(job, ":").value(), ":");
    write_output("C:./IN.TXT", "sorted");
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "input");
    EXPECT_EQ(read_file(dir.file("IN.TXT.MORVA-TMP")), "sorted");
    EXPECT_GOES_ON(put_output_in_place(job, "C:./IN.TXT"));
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "sorted");
    EXPECT_FALSE(file_exists(dir.file("IN.TXT.MORVA-TMP")));
    EXPECT_GOES_ON(put_output_in_place(job, "C:./IN.TXT"));  // done already: nothing to do
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "sorted");
}

TEST_F(OutputFileTest, AnUnfinishedTemporaryFileIsRemovedAndAFileInTheWayRefused) {
    job.params.options = option_replaces_input;
    write_file(dir.file("IN.TXT.MORVA-TMP"), "half");
    EXPECT_STOPS(status_of(create_output_or_fail(job, "C:IN.TXT")), 4,
                "^Unable to create C:IN.TXT.MORVA-TMP.  Processing Terminated.\nFile exists\n$");
    EXPECT_TRUE(remove_unfinished_output(job, "C:IN.TXT").is_ok());
    EXPECT_FALSE(file_exists(dir.file("IN.TXT.MORVA-TMP")));
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "input");
}

// Data of the input was left out: the output stays under its temporary name and the input
// whole, so that -R sorts the input again.
TEST_F(OutputFileTest, AJobThatLeftInputDataOutKeepsItsInputWhole) {
    job.params.options = option_replaces_input;
    write_output("C:./IN.TXT", "sorted");
    note_bytes_left_out(job);
    EXPECT_GOES_ON(put_output_in_place(job, "C:./IN.TXT"));
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "input");
    EXPECT_EQ(read_file(dir.file("IN.TXT.MORVA-TMP")), "sorted");
}

}  // namespace
