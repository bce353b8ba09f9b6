// A merge channel works for the job it was handed when opened: it frames and writes lines
// by that job's line ends and notes what it leaves out in that job, whatever another job
// of the same process holds.
#include "merge/merge_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/end_mark.h"
#include "job/job.h"
#include "job/parameters.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

class ChannelJobTest : public ::testing::Test {
protected:
    // Every line record of a channel over contents, opened for job.
    std::vector<std::string> read_lines(Job& job, const std::string& contents) {
        write_file(dir.file("IN.DAT"), contents);
        std::vector<unsigned char> storage(64 + record_guard_bytes, 0);
        const int handle = file_open_read(("C:" + dir.file("IN.DAT")).c_str()).value();
        EXPECT_GT(handle, 0);
        MergeChannel channel{storage.data(), 0, 0, 64, 0, handle};
        channel.job = &job;
        std::vector<std::string> records;
        testing::internal::CaptureStderr();
        while (unsigned char* record = read_record(&channel, 0, 0))
            records.emplace_back(reinterpret_cast<const char*>(record), channel.record_bytes);
        warnings = testing::internal::GetCapturedStderr();
        file_close(handle);
        return records;
    }
    TempDir dir;
    std::string warnings;
};

TEST_F(ChannelJobTest, LinesAreFramedByTheLineEndsOfTheChannelsJob) {
    Job lf_job, crlf_job;
    lf_job.params.options = option_lf_lines;
    const struct {
        const char* what;
        Job* job;
        std::string contents;
        std::vector<std::string> records;
        std::string warning;
        bool left_out;
    } cases[] = {
        {"LF lines in an LF job", &lf_job, "ab\ncd\r\nef", {"ab", "cd\r", "ef"}, "", false},
        {"the same bytes in a CR LF job", &crlf_job, "ab\ncd\r\nef", {"ab\ncd"},
         "Warning: 2 bytes after the last line end were not sorted.\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_lines(*c.job, c.contents), c.records) << c.what;
        EXPECT_EQ(warnings, c.warning) << c.what;
        EXPECT_EQ(input_data_left_out(*c.job), c.left_out) << c.what;
    }
    // The bytes the CR LF channel left out are its job's loss alone.
    EXPECT_FALSE(input_data_left_out(lf_job));
}

TEST_F(ChannelJobTest, TheOutputWritesTheLineEndsOfItsJob) {
    for (const bool lf : {false, true}) {
        Job job;
        if (lf) job.params.options = option_lf_lines;
        const std::string path = dir.file(lf ? "LF.DAT" : "CRLF.DAT");
        const int handle = file_create(("C:" + path).c_str()).value();
        ASSERT_GT(handle, 0);
        std::vector<unsigned char> storage(40, 0);
        MergeChannel output{storage.data(), 0, 40 / 2 - 4, 40, 0, 0};
        output.job = &job;
        const std::string record("abc\0\0", 5);
        EXPECT_TRUE(put_record(handle, reinterpret_cast<const unsigned char*>(record.data()), 0, &output));
        // Longer than the whole buffer: written straight out, its line end after it.
        const std::string long_record = std::string(50, 'x') + std::string(2, '\0');
        EXPECT_TRUE(put_record(handle, reinterpret_cast<const unsigned char*>(long_record.data()), 0, &output));
        EXPECT_TRUE(flush_channel(handle, &output));
        file_close(handle);
        const std::string end = lf ? "\n" : "\r\n";
        EXPECT_EQ(read_file(path), "abc" + end + std::string(50, 'x') + end) << (lf ? "LF" : "CR LF");
    }
}

}  // namespace
