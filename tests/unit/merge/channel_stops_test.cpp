// How a channel stops: a pass's channel returns the message and exit code the run ends
// with (printing only its warnings); a side merge's channel prints nothing, notes nothing
// and only stops, so that the pass can merge that group itself. The run driver's stop_run
// prints a stop on its stream and ends with its code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "control/run_driver.h"
#include "disk/end_mark.h"
#include "job/job.h"
#include "job/parameters.h"
#include "merge/merge_channels.h"
#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

struct StopCase {
    const char* what;
    std::string contents;
    int record_length;
    int capacity;
    // A pass's channel: what it prints on standard error, its exit code (0: not stopped)
    // and its message.
    std::string warning;
    int exit_code;
    std::string message;
    size_t records;       // the records a pass's channel gives
    size_t side_records;  // those a side merge's channel gives before it stops
};

const StopCase stop_cases[] = {
    {"a line longer than the buffer", "ab\r\nabcdefghij\r\n", 0, 8, "", 1,
     "Record too long for the merge buffers: a line of more than 8 bytes.\n", 1, 1},
    {"bytes after the last line end", "ab\r\ncd", 0, 64, "Warning: 2 bytes after the last line end were not sorted.\n",
     0, "", 1, 1},
    {"a fixed record cut short", "abcdabcdab", 4, 64,
     "Warning: 2 bytes after the last whole record were not sorted.\n", 0, "", 2, 0},  // met at the first fill
};

struct Outcome {
    std::vector<std::string> records;
    bool stopped = false;
};

// Reads every record of a channel over contents; side: a side merge's channel.
Outcome read_channel(Job& job, const std::string& path, const StopCase& c, bool side, std::string* progress) {
    write_file(path, c.contents);
    std::vector<unsigned char> storage((size_t)c.capacity + record_guard_bytes, 0);
    int handle = file_open_read(("C:" + path).c_str()).value();
    EXPECT_GT(handle, 0);
    MergeChannel channel{storage.data(), 0, 0, c.capacity, 0, handle};
    channel.job = &job;
    if (side) {
        channel.side_progress = progress;
        channel.kind = ChannelKind::positional;  // a side merge reads at its own offsets
    }
    Outcome outcome;
    while (unsigned char* record = read_record(&channel, c.record_length, 0)) {
        const char* text = reinterpret_cast<const char*>(record);
        outcome.records.push_back(c.record_length > 0 ? std::string(text, (size_t)c.record_length) : text);
    }
    outcome.stopped = channel.stop.stopped();
    if (!side && outcome.stopped) {
        EXPECT_EQ(channel.stop.exit_code(), c.exit_code) << c.what;
        EXPECT_EQ(channel.stop.message(), c.message) << c.what;
    }
    file_close(handle);
    return outcome;
}

class ChannelStopsTest : public ::testing::Test {
protected:
    TempDir dir;
    Job job;
};

TEST_F(ChannelStopsTest, APassChannelReturnsItsStopAndPrintsOnlyWarnings) {
    for (const StopCase& c : stop_cases) {
        testing::internal::CaptureStderr();
        std::string progress;
        Outcome outcome = read_channel(job, dir.file("IN.DAT"), c, false, &progress);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.what;
        EXPECT_EQ(outcome.stopped, c.exit_code != 0) << c.what;
        EXPECT_EQ(outcome.records.size(), c.records) << c.what;
    }
}

TEST_F(ChannelStopsTest, ASideChannelStopsWithoutAWordOrANote) {
    for (const StopCase& c : stop_cases) {
        struct Context {
            std::string path;
            const StopCase* c;
        } context{dir.file("IN.DAT"), &c};
        RunResult r = run_in_child(
            "",
            [](void* p) {
                auto* given = static_cast<Context*>(p);
                std::string progress;
                Job side_job;
                Outcome outcome = read_channel(side_job, given->path, *given->c, true, &progress);
                std::printf("[%zu %d %d %s]", outcome.records.size(), outcome.stopped ? 1 : 0,
                            input_data_left_out(side_job) ? 1 : 0, progress.c_str());
            },
            &context);
        // The records before the trouble are given; then the channel stops, silent.
        EXPECT_EQ(r.out, "[" + std::to_string(c.side_records) + " 1 0 ]") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.exit_code, 0) << c.what;
    }
}

TEST_F(ChannelStopsTest, ASideOutputKeepsItsProgressAndStopsOnAFailedWrite) {
    const std::string path = dir.file("OUT.DAT");
    write_file(path, "");
    int handle = ::open(path.c_str(), O_RDONLY);  // every write to it fails
    ASSERT_GT(handle, 0);
    std::vector<unsigned char> storage(64, 0);
    std::string progress;
    MergeChannel output{storage.data(), 0, 24, 64, 0, 0};
    output.job = &job;
    output.side_progress = &progress;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    show_progress(&output, handle, "\t  0% Complete.\r");
    const unsigned char record[] = "0123456789";
    bool taken = true;
    for (int k = 0; k < 4 && taken; ++k) taken = put_record(handle, record, 10, &output);
    const bool flushed = taken && flush_channel(handle, &output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(output.stop.stopped());
    EXPECT_EQ(progress, "\t  0% Complete.\r");
    EXPECT_FALSE(settle_output(&output));  // a message would come next: a side merge stops
    ::close(handle);
}

TEST(StopRun, PrintsTheMessageOnItsStreamAndEndsWithItsCode) {
    const struct {
        Status status;
        std::string out;
        std::string err;
    } cases[] = {
        {Status::stop(4, "Merge Logic Error.\n"), "", "Merge Logic Error.\n"},
        {Status::stop(1, "Insufficient Memory for Output Buffers!\n", MessageStream::console),
         "Insufficient Memory for Output Buffers!\n", ""},
    };
    for (const auto& c : cases) {
        RunResult r = run_in_child(
            "", [](void* p) { stop_run(*static_cast<const Status*>(p)); }, const_cast<Status*>(&c.status));
        EXPECT_EQ(r.exit_code, c.status.exit_code());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
