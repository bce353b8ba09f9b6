// The N-way merge: the order of records (lowest channel first on ties), the percentage
// plan, a group's console lines, the dBase header and end mark of the final pass, a work
// file shorter than its count, and the same merge with and without key prefix images.
#include "merge/merge_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_pool.h"
#include "job/parameters.h"
#include "key_cases.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "merge/merge_channels.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(ProgressPlan, StepsAndIntervalsAtTheBoundaries) {
    struct Case {
        int64_t sum;
        int step;
        int64_t interval;
    } cases[] = {
        {600000, 1, 6000}, {500000, 1, 5000}, {499999, 2, 9999}, {100000, 2, 2000}, {99999, 10, 9999},
        {20000, 10, 2000}, {19999, 20, 3999}, {5000, 20, 1000},  {4999, 50, 2499},   {3000, 50, 1500},
        {2, 50, 1},        {1, 50, 0},        {0, 50, 0},
    };
    for (const Case& c : cases) {
        ProgressPlan plan = progress_plan(c.sum);
        EXPECT_EQ(plan.step, c.step) << c.sum;
        EXPECT_EQ(plan.interval, c.interval) << c.sum;
    }
}

// A final or work group over input files in the temporary directory, sorted by the first
// character ascending.
class MergeGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        job.params = SortParameters{};
        job.figures = MemoryFigures{};
        pass.reset(new MergePass);
        job.params.key_count = 2;
        job.params.key_table[0] = KeyField{0, 0, -1, 1, 'C', {0, 0}};
        job.params.record_length = 0;
        comparator = Comparator(job.params);
        job.figures.total_buffer_bytes = 100000;
    }
    void TearDown() override {
        pass.reset(new MergePass);
        job.params = SortParameters{};
    }
    // Input file k (1-based) holds the given bytes; its string holds `count` records.
    void input(int k, const std::string& contents, int32_t count) {
        std::string file = dir.file("IN" + std::to_string(k));
        write_file(file, contents);
        job.params.file_names[k].assign(("C:" + file).c_str());
        job.params.run_table[k] = count;
    }
    std::string output_path() const { return dir.file("OUT"); }
    // Merges one final group of the n inputs into OUT; returns what it printed.
    std::string merge_one_group(int n) {
        job.params.file_names[10].assign(("C:" + output_path()).c_str());
        pass->channels.pool = &test_pool();
        EXPECT_TRUE(open_merge_inputs(job, comparator, pass->channels, n, 1, job.params.file_names, current,
                                      job.params.record_length, job.dbase_kind())
                        .is_ok());
        int file_index = 0;
        testing::internal::CaptureStdout();
        Result<int> merged =
            merge_group(job, comparator, *pass, {n, 0, 0, n, 10, true, merge_header_image}, &file_index, current);
        std::string out = testing::internal::GetCapturedStdout();
        stopped = merged.status();
        if (merged.is_ok()) {
            EXPECT_EQ(merged.value(), n);
        }
        release_merge_channels(pass->channels, n);
        return out;
    }
    std::string lines(const std::vector<std::string>& texts) {
        std::string all;
        for (const std::string& t : texts) all += t + "\r\n";
        return all;
    }
    Job job;  // the job the lower layers read too
    Comparator comparator;
    TempDir dir;
    std::unique_ptr<MergePass> pass{new MergePass};
    Status stopped;  // what stopped the group merged last
    unsigned char* current[merge_input_limit] = {};
    const unsigned char* merge_header_image = nullptr;  // the dBase III header a final pass writes
};

TEST_F(MergeGroupTest, EqualKeysGoLowestChannelFirstAndChannelsKeepTheirOrder) {
    input(1, lines({"b0", "d0"}), 2);
    input(2, lines({"a1", "b1", "c1"}), 3);
    input(3, lines({"b2", "b3", "d2"}), 3);
    merge_one_group(3);
    EXPECT_EQ(read_file(output_path()), lines({"a1", "b0", "b1", "b2", "b3", "c1", "d0", "d2"}));
    EXPECT_EQ(pass->output_counts[0], 8);
}

TEST_F(MergeGroupTest, ADescendingKeyTakesTheLaterRecordFirst) {
    job.params.key_table[0].sequence = 1;
    comparator = Comparator(job.params);
    input(1, lines({"c0", "a0"}), 2);
    input(2, lines({"c1", "b1"}), 2);
    merge_one_group(2);
    EXPECT_EQ(read_file(output_path()), lines({"c0", "c1", "b1", "a0"}));
}

TEST_F(MergeGroupTest, CountsEndAStringBeforeItsFileDoes) {
    input(1, lines({"a", "c", "b"}), 2);  // "b" is the first record of the file's next string
    input(2, lines({"b"}), 1);
    merge_one_group(2);
    EXPECT_EQ(read_file(output_path()), lines({"a", "b", "c"}));
    EXPECT_EQ(pass->output_counts[0], 3);
}

TEST_F(MergeGroupTest, ConsoleLinesOfAGroup) {
    std::vector<std::string> texts;
    for (int k = 0; k < 3000; ++k) texts.push_back("x" + std::to_string(k));
    input(1, lines(texts), 3000);
    std::string name = "C:" + output_path();
    EXPECT_EQ(merge_one_group(1), "\t                    to " + name + "\r\t  0% Complete.\r\t 50% Complete.\r" +
                                      "Complete." + std::string(46, ' ') + "\r");
}

TEST_F(MergeGroupTest, AGroupOfOneRecordShowsNoughtPercent) {
    input(1, lines({"only"}), 1);
    std::string out = merge_one_group(1);
    EXPECT_NE(out.find("\t  0% Complete.\rComplete."), std::string::npos) << out;
    EXPECT_EQ(read_file(output_path()), lines({"only"}));
}

TEST_F(MergeGroupTest, AGroupOf600000RecordsShowsEveryPercent) {
    std::string data;
    data.reserve(600000 * 3);
    for (int k = 0; k < 600000; ++k) data += "a\r\n";
    input(1, data, 600000);
    std::string out = merge_one_group(1);
    size_t shown = 0;
    for (size_t at = out.find("% Complete."); at != std::string::npos; at = out.find("% Complete.", at + 1)) ++shown;
    EXPECT_EQ(shown, 100u);
    EXPECT_NE(out.find("\t 99% Complete.\r"), std::string::npos);
    EXPECT_EQ(out.find("100% Complete."), std::string::npos);
}

TEST_F(MergeGroupTest, AFileShorterThanItsCountIsAMergeLogicError) {
    input(1, lines({"a", "c"}), 5);
    input(2, lines({"b", "z"}), 1);  // "z" belongs to the file's next string
    merge_one_group(2);
    EXPECT_EQ(stopped.exit_code(), 4);
    EXPECT_EQ(stopped.message(), "Merge Logic Error.\n");
    EXPECT_EQ(stopped.stream(), MessageStream::error_stream);
}

TEST_F(MergeGroupTest, AnEmptyFileOfAMergeJobIsDoneFromTheStart) {
    input(1, "", uncounted_mark);
    input(2, lines({"a", "c"}), uncounted_mark);
    input(3, lines({"b"}), uncounted_mark);
    merge_one_group(3);
    EXPECT_EQ(read_file(output_path()), lines({"a", "b", "c"}));
    EXPECT_EQ(pass->output_counts[0], 3);
}

TEST_F(MergeGroupTest, TheFinalPassCarriesTheDbaseHeaderAndEndMark) {
    job.params.record_length = 3;
    job.params.key_table[0].start = 1;  // behind the deletion flag
    comparator = Comparator(job.params);
    unsigned char image[40] = {0x83};
    image[8] = 40;  // header length
    std::memset(image + 9, 'h', 31);
    image[9] = 0;
    merge_header_image = image;
    std::string dbase3_header(reinterpret_cast<char*>(image), 40);
    std::string dbase2_header(521, 'H');
    dbase2_header[0] = 2;
    // The output's header counts the 4 records written (the inputs' strings are uncounted).
    std::string dbase3_written = dbase3_header.substr(0, 4) + std::string("\x04\0\0\0", 4) + dbase3_header.substr(8);
    std::string dbase2_written = dbase2_header.substr(0, 1) + std::string("\x04\0", 2) + dbase2_header.substr(3);

    struct Case {
        unsigned kind;
        std::string header;
        std::string end;
    } cases[] = {
        {0, "", ""},
        {2, dbase2_written, "\x1A"},
        {3, dbase3_written, "\x1A"},
        {0x83, dbase3_written, "\x1A"},
        {0xF5, dbase3_written, "\x1A"},
    };
    for (const auto& c : cases) {
        std::memcpy(job.params.dbase_header, dbase2_header.data(), dbase2_header_size);
        job.params.dbase_header[0] = (uint8_t)c.kind;
        input(1, " b  d \x1A", 0x0FFFFFFF);
        input(2, " a  c ", 0x0FFFFFFF);
        merge_one_group(2);
        EXPECT_EQ(read_file(output_path()), c.header + " a  b  c  d " + c.end) << c.kind;
    }
}

// A file of the records as a sort writes them: fixed records back to back, line records
// as their text and CR LF.
std::string as_file(const std::vector<std::string>& records, int record_length) {
    std::string all;
    for (const std::string& r : records) all += record_length > 0 ? r : r.substr(0, r.size() - 2) + "\r\n";
    return all;
}

TEST_F(MergeGroupTest, KeyPrefixImagesChangeNeitherTheOrderNorTheProgress) {
    for (const KeyCase& c : key_cases()) {
        SCOPED_TRACE(c.what);
        use_key_case(job, c);
        comparator = Comparator(job.params);
        const int channels = 4;
        for (int k = 1; k <= channels; ++k) {
            std::vector<std::string> records = make_records(c, 150 + 40 * k, (uint32_t)(20 + k));
            testing::internal::CaptureStdout();  // the warnings of a delimited record without the field
            std::stable_sort(records.begin(), records.end(), [this](const std::string& a, const std::string& b) {
                return comparator.compare(reinterpret_cast<const unsigned char*>(a.data()),
                                          reinterpret_cast<const unsigned char*>(b.data())) > 0;
            });
            testing::internal::GetCapturedStdout();
            input(k, as_file(records, c.record_length), (int32_t)records.size());
        }
        comparator.allow_images(false);
        std::string shown_without = merge_one_group(channels);
        std::string merged_without = read_file(output_path());
        pass.reset(new MergePass);
        comparator.allow_images(true);
        std::string shown_with = merge_one_group(channels);
        EXPECT_EQ(read_file(output_path()), merged_without);
        EXPECT_EQ(shown_with, shown_without);
        // The strings' records were checked for their fields as they were loaded: a merge
        // pass of a sort job warns about none.
        EXPECT_EQ(shown_with.find("not present"), std::string::npos);
        pass.reset(new MergePass);
    }
}

}  // namespace
