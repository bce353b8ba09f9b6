// The memo file copy: the copy with its added end byte, reads that end on a whole buffer,
// and the mount prompt answered from the reply line.
#include "platform/process.h"
#include "merge/merge_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "test_support.h"

using namespace morva;

namespace {

class MemoCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        job.params.hard_disk_mode = 1;
        std::snprintf(job.params.input_name, file_name_size, "C:%s", dir.file("IN.DBT").c_str());
        std::snprintf(job.params.output_name, file_name_size, "C:%s", dir.file("OUT.DBT").c_str());
    }
    TempDir dir;
    Job job;
};

TEST_F(MemoCopyTest, TheCopyEndsWithOneAddedEndByte) {
    const struct {
        int buffer;
        size_t size;
    } cases[] = {{160000, 1300}, {4, 8}, {4, 9}, {512, 0}};  // an exact multiple: the last read brings nothing
    for (const auto& c : cases) {
        std::string memo;
        for (size_t k = 0; k < c.size; ++k) memo += (char)(k * 7 % 256);
        write_file(dir.file("IN.DBT"), memo);
        job.figures.buffer_size = c.buffer;
        EXPECT_TRUE(copy_memo_file(job).is_ok());
        EXPECT_EQ(read_file(dir.file("OUT.DBT")), memo + "\x1A") << c.buffer << " " << c.size;
        EXPECT_EQ(read_file(dir.file("IN.DBT")), memo);
    }
}

TEST_F(MemoCopyTest, AReplyWaitingAnswersTheMountPrompt) {
    (void)job.replies.next_reply("\xFE" "GO");  // typed ahead
    RunResult r = run_in_child(
        "", [](void* run) { stop_run_if_stopped(copy_memo_file(*static_cast<Job*>(run))); }, &job);
    std::string name = job.params.input_name;
    // The waiting reply answers the first prompt unseen; the second finds no reply left.
    EXPECT_EQ(r.out, "Please mount disk containing " + name + "Please mount disk containing " + name +
                         " and press any key to begin copy. ");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_FALSE(file_exists(dir.file("OUT.DBT")));
}

}  // namespace
