// Loading chunks on small buffers: lines with their carry, fixed-length records with the
// dBase end mark, the table filling first, growing buffers, and console lines.
#include "sort/record_loader.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/job.h"
#include "disk/console_io.h"
#include "job/parameters.h"
#include "platform/files.h"
#include "sort/record_store.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;
// The loads into it; a test that starts from nothing kept takes a new one.
std::optional<RecordLoader> loader{std::in_place, record_store};

// The brace lists in the cases fill these fields in this order, so {2, 8, 100} is two buffers of 8
// bytes and a table of 100 slots.
struct StoreShape {
    int buffers;
    int32_t capacity;
    int32_t pointers;
};

void make_store(const StoreShape& shape) {
    // obtain takes the capacity before the number of buffers, the reverse of the order in
    // StoreShape. Both are integers, so a swap would still compile.
    stop_run_if_stopped(record_store.obtain(shape.capacity, shape.buffers, shape.pointers));
}

// What load_all gathers over the successive loads of one file. counts and results get one entry
// per load, the last one included, while records runs on across the loads.
struct Loaded {
    std::vector<std::string> records;
    std::vector<int32_t> counts;  // records of each load
    std::vector<int> results;
    std::string err;
    // Line loads raise this from 0; fixed-length loads leave it at the record length it was set
    // to.
    int16_t max_record_length = 0;
};

class LoaderTest : public ::testing::Test {
protected:
    Job job;
    TempDir dir;

    void SetUp() override {
        // The loader keeps state from one load to the next, so a fresh one prevents bytes left by
        // an earlier test from leading into this one.
        loader.emplace(record_store);
    }
    void TearDown() override { record_store.release(); }

    // Loads the whole of contents chunk by chunk; record_length 0 reads lines.
    Loaded load_all(const std::string& contents, const StoreShape& shape, int record_length, bool dbase = false) {
        make_store(shape);
        std::string path = dir.file("IN.DAT");
        write_file(path, contents);
        // The loader's percentages relate to this size, so it has to be set before the first load.
        job.figures.input_size = (int32_t)contents.size();
        int channel = file_open_read(path.c_str()).value();
        EXPECT_GT(channel, 0);
        Loaded loaded;
        loaded.max_record_length = (int16_t)record_length;
        int64_t bytes = 0;
        // Warnings about unsorted bytes go to stderr. They are captured over the whole run,
        // because they are expected only once the end of the file is reached.
        testing::internal::CaptureStderr();
        // The bound ends the test if the loader never reports the end of the input; results.back()
        // then differs from -1 and the caller's check fails.
        for (int guard = 0; guard < 1000; ++guard) {
            // A load that leaves the count unset shows up as -1 in counts and adds no records.
            int32_t count = -1;
            // load_fixed is called directly because it takes the dBase flag; a record length of 0
            // makes load_chunk read lines instead.
            int result = record_length > 0
                             ? value_or_stop_run(loader->load_fixed(job, test_pool(), &count, shape.capacity, channel, record_length, &bytes, dbase))
                             : value_or_stop_run(loader->load_chunk(job, test_pool(), &count, shape.capacity, channel, 0, &loaded.max_record_length, &bytes));
            loaded.counts.push_back(count);
            loaded.results.push_back(result);
            // Records are numbered from 1. They are copied out here because the next load fills
            // the same buffers again.
            for (int32_t k = 1; k <= count; ++k) {
                const unsigned char* r = record_store.record(k);
                if (record_length > 0) {
                    // A fixed-length record has no terminator, so its length is given; this also
                    // keeps NUL and ^Z bytes in the copy.
                    loaded.records.emplace_back(reinterpret_cast<const char*>(r), (size_t)record_length);
                } else {
                    // The loader supplies the length because a line may hold NUL bytes, at which
                    // strlen would stop too early.
                    std::string text(reinterpret_cast<const char*>(r), (size_t)loader->line_length(r));
                    // A line record is its text and the two NULs that replaced its CR LF.
                    EXPECT_EQ(r[text.size()], 0) << text;
                    EXPECT_EQ(r[text.size() + 1], 0) << text;
                    loaded.records.push_back(text);
                }
            }
            // Tested only after the records are copied, since the load that returns -1 may still
            // bring some, as the final 1 in the counts 2, 2, 2, 1 shows.
            if (result == -1) break;
        }
        loaded.err = testing::internal::GetCapturedStderr();
        file_close(channel);
        return loaded;
    }
};

using Lines = std::vector<std::string>;

struct LineCase {
    const char* label;
    std::string contents;
    StoreShape shape;
    Lines records;
    std::string err;
};

// Each case puts a line end, a ^Z or a full table at an awkward place. With 5-byte buffers, the
// first five bytes of the split case are a, CR, LF, b, CR, so the LF that ends b comes with a
// later read. Bytes without a line end are warned about, and a lone CR counts among them: "xyz"
// and a CR make 4.
TEST_F(LoaderTest, Lines) {
    // Literals are split after \x1A where a hex digit follows, since the escape would otherwise
    // take in that letter too. Strings with NUL bytes are given their length for a similar reason:
    // without it they would end at the first NUL.
    const LineCase cases[] = {
        {"carry across buffers of one load", "alpha\r\nbravo\r\ncharlie\r\nd\r\necho\r\n", {3, 10, 100},
         {"alpha", "bravo", "charlie", "d", "echo"}, ""},
        {"carry across loads", "alpha\r\nbravo\r\ncharlie\r\nd\r\necho\r\n", {1, 10, 100},
         {"alpha", "bravo", "charlie", "d", "echo"}, ""},
        {"a CR LF split between two buffers", "a\r\nb\r\nc\r\n", {3, 5, 100}, {"a", "b", "c"}, ""},
        {"empty lines are records", "\r\n\r\nx\r\n", {1, 100, 100}, {"", "", "x"}, ""},
        {"a lone CR and a lone LF are data", "a\rb\nc\r\n\n\r\r\n", {1, 100, 100}, {"a\rb\nc", "\n\r"}, ""},
        {"a line starting with ^Z ends the input", "a\r\n\x1A" "b\r\nc\r\n", {1, 100, 100}, {"a"}, ""},
        {"a ^Z inside a line is data", "a\x1A\r\nb\r\n", {1, 100, 100}, {"a\x1A", "b"}, ""},
        {"a ^Z at the start of a buffer ends the input", "ab\r\n\x1A" "cd\r\n", {2, 4, 100}, {"ab"}, ""},
        {"a ^Z as the first byte", "\x1A" "a\r\n", {1, 100, 100}, {}, ""},
        {"an empty file", "", {1, 100, 100}, {}, ""},
        {"bytes after the last line end", "b\r\na\r\nxyz", {1, 100, 100}, {"b", "a"},
         "Warning: 3 bytes after the last line end were not sorted.\n"},
        {"no line end at all", "xyz\r", {2, 10, 100}, {},
         "Warning: 4 bytes after the last line end were not sorted.\n"},
        {"the table fills before the buffers", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", {2, 100, 5},
         {"1", "2", "3", "4", "5", "6", "7"}, ""},
        {"the table fills and bytes remain at the end of the file", "1\r\n2\r\n3\r\nz", {1, 100, 5},
         {"1", "2", "3"}, "Warning: 1 bytes after the last line end were not sorted.\n"},
        {"a line that exactly fills a buffer", "abcdef\r\nxy\r\n", {1, 8, 100}, {"abcdef", "xy"}, ""},
        // A NUL byte is data: the line keeps the bytes after it, in every buffer and load.
        {"NUL bytes inside lines", std::string("a\0b\r\n\0\r\nc\0\0\r\nd\r\n\0e\0\r\n", 21), {2, 8, 100},
         {std::string("a\0b", 3), std::string("\0", 1), std::string("c\0\0", 3), "d", std::string("\0e\0", 3)}, ""},
        {"NUL bytes in the last line of a buffer", std::string("xy\0\r\nz\r\n", 8), {1, 5, 100},
         {std::string("xy\0", 3), "z"}, ""},
    };
    for (const LineCase& c : cases) {
        Loaded loaded = load_all(c.contents, c.shape, 0);
        EXPECT_EQ(loaded.records, c.records) << c.label;
        EXPECT_EQ(loaded.err, c.err) << c.label;
        // The last load must be the one that saw the end, not merely the last one the loop
        // allowed.
        EXPECT_EQ(loaded.results.back(), -1) << c.label;
        // The next case must not begin with anything this file left in the loader.
        loader.emplace(record_store);
    }
}

// Seven lines meet a table of 5 slots. Each full load stops at 2 records and returns 1, and the
// last brings the seventh line with -1. Fixed-length records get 3 into the same table, as
// FixedLengthRecords expects.
TEST_F(LoaderTest, TheTableLimitLeavesTwoSlotsAndLosesNothing) {
    Loaded loaded = load_all("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", {2, 100, 5}, 0);
    EXPECT_EQ(loaded.counts, (std::vector<int32_t>{2, 2, 2, 1}));
    EXPECT_EQ(loaded.results, (std::vector<int>{1, 1, 1, -1}));
}

TEST_F(LoaderTest, LinesRaiseTheLongestRecordWithItsLineEnd) {
    // The 10-byte buffer first holds "ab", its line end and "abcdef". The second load completes
    // that line with "g" and its CR LF, and the third completes "abc", hence three loads. The
    // longest is 7 characters plus 2 for the line end, which is 9.
    Loaded loaded = load_all("ab\r\nabcdefg\r\nabc\r\n", {1, 10, 100}, 0);
    EXPECT_EQ(loaded.max_record_length, 9);
    EXPECT_EQ(loaded.counts.size(), 3u);
}

TEST_F(LoaderTest, LinesGrowBuffersFromTableRoomTheRecordsLeave) {
    // Lines of 16 bytes fill a 16-byte buffer each; every added buffer costs the table
    // 16 bytes and 64 more, that is 20 slots of 4 bytes.
    std::string contents;
    // Starting at 10 keeps the number at two digits for all 30 lines: 12 characters of text, 2
    // digits and the CR LF make 16 bytes.
    for (int k = 0; k < 30; ++k) contents += "line number " + std::to_string(10 + k) + "\r\n";
    make_store({2, 16, 1000});
    Loaded loaded = load_all(contents, {2, 16, 1000}, 0);
    // The store starts with 2 buffers and grows by 22. At one line per buffer, the first load ends
    // with 24 records, and the other 6 come later.
    EXPECT_EQ(loaded.counts.front(), 24);
    EXPECT_NE(record_store.buffer(record_buffer_slots - 1), nullptr);
    // The 22 added buffers took 20 slots each, leaving 560. The figure is read after the last
    // load, so later loads neither give slots back nor take more.
    EXPECT_EQ(record_store.slots(), 1000 - 22 * 20);
    ASSERT_EQ(loaded.records.size(), 30u);
    EXPECT_EQ(loaded.records[29], "line number 39");
}

struct RefusalContext {
    std::string path;
    StoreShape shape;
};

// Loads the file chunk by chunk: the Status of the first load that stops, else ok.
Status load_refused(const RefusalContext& c) {
    Job job;
    loader.emplace(record_store);
    make_store(c.shape);
    int channel = file_open_read(c.path.c_str()).value();
    int64_t bytes = 0;
    int16_t longest = 0;
    Status status;
    for (int guard = 0; guard < 100; ++guard) {
        int32_t count = 0;
        // load_lines is called without value_or_stop_run, so a refusal comes back as a Status the
        // test can examine instead of ending the run.
        Result<int> loaded = loader->load_lines(job, test_pool(), &count, c.shape.capacity, channel, &longest, &bytes);
        status = loaded.status();
        // is_ok is tested first, so that value is read only from a load that succeeded.
        if (!loaded.is_ok() || loaded.value() == -1) break;
    }
    file_close(channel);
    return status;
}

// The limit includes the line end: "0123456" with its CR LF is 9 bytes and is refused at 8, while
// "abcdef" with its own is exactly 8 and loads in the Lines cases. The message names the last
// whole record before the long line.
TEST_F(LoaderTest, ALineLongerThanABufferIsRefused) {
    const struct {
        const char* contents;
        StoreShape shape;
        const char* err;
    } cases[] = {
        {"0123456789\r\n", {1, 8, 100}, "Record too long: a line of more than 8 bytes after record 0.\n"},
        {"ab\r\ncd\r\n0123456\r\n", {2, 8, 100}, "Record too long: a line of more than 8 bytes after record 2.\n"},
        {"ab\r\n0123456\r\n", {1, 8, 100}, "Record too long: a line of more than 8 bytes after record 1.\n"},
    };
    for (const auto& c : cases) {
        RefusalContext context{dir.file("LONG.DAT"), c.shape};
        write_file(context.path, c.contents);
        const Status status = load_refused(context);
        EXPECT_TRUE(status.stopped()) << c.contents;
        EXPECT_EQ(status.exit_code(), 4) << c.contents;
        EXPECT_EQ(status.message(), c.err) << c.contents;
    }
}

struct FixedCase {
    const char* label;
    std::string contents;
    StoreShape shape;
    bool dbase;
    Lines records;
    // Records of each load, including a final empty one: a file ending exactly with a full buffer
    // gives 2 and then 0, since the end is noticed only by the next load.
    std::vector<int32_t> counts;
    std::string err;
};

// Only whole 4-byte records go into a buffer, so a capacity of 10 holds 2 and leaves 2 bytes
// unused. With the dBase flag, a ^Z where a record would start ends the table and the bytes behind
// it bring no warning; without the flag it is ordinary data.
TEST_F(LoaderTest, FixedLengthRecords) {
    const FixedCase cases[] = {
        {"across buffers and loads with a partial record", "AAAABBBBCCCCDDDDEEEEff", {2, 8, 100}, false,
         {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}, {4, 1},
         "Warning: 2 bytes after the last whole record were not sorted.\n"},
        {"a usable capacity that is not a multiple of the length", "AAAABBBBCCCC", {1, 10, 100}, false,
         {"AAAA", "BBBB", "CCCC"}, {2, 1}, ""},
        {"a file that ends with a full buffer", "AAAABBBB", {1, 8, 100}, false, {"AAAA", "BBBB"}, {2, 0}, ""},
        {"the table fills before the buffers", "AAAABBBBCCCCDDDDEEEEFFFFGGGG", {2, 100, 5}, false,
         {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE", "FFFF", "GGGG"}, {3, 3, 1}, ""},
        {"a record starting with ^Z is data in a plain file", "\x1A" "AAABBBB", {1, 100, 100}, false,
         {"\x1A" "AAA", "BBBB"}, {2}, ""},
        {"the dBase end mark ends the table", "AAAABBBB\x1Azzzzzzzzzz", {1, 100, 100}, true, {"AAAA", "BBBB"}, {2},
         ""},
        {"the dBase end mark alone after the last record", "AAAABBBB\x1A", {1, 100, 100}, true, {"AAAA", "BBBB"},
         {2}, ""},
        {"the dBase end mark in a later buffer", "AAAABBBB\x1Azz", {3, 4, 100}, true, {"AAAA", "BBBB"}, {2}, ""},
        {"dBase: a table without its end mark", "AAAABBBBcc", {1, 100, 100}, true, {"AAAA", "BBBB"}, {2},
         "Warning: 2 bytes after the last whole record were not sorted.\n"},
    };
    for (const FixedCase& c : cases) {
        Loaded loaded = load_all(c.contents, c.shape, 4, c.dbase);
        EXPECT_EQ(loaded.records, c.records) << c.label;
        EXPECT_EQ(loaded.counts, c.counts) << c.label;
        EXPECT_EQ(loaded.err, c.err) << c.label;
    }
}

// Sixteen bytes in 8-byte loads: the start percent is what had been read before the load, so it is
// 0 for the first and 8 of 16, or 50, for the second, while the byte count already includes the
// load just made.
TEST_F(LoaderTest, EveryRecordByteIsCountedAndTheStartPercentFollowsThem) {
    make_store({1, 8, 100});
    std::string path = dir.file("IN.DAT");
    write_file(path, "AAAABBBBCCCCDDDD");
    job.figures.input_size = 16;
    int channel = file_open_read(path.c_str()).value();
    int32_t count = 0;
    int16_t longest = 4;
    job.params.record_length = 4;
    // The count goes back into the block after each load, as the sort driver keeps it.
    int64_t bytes = 0;
    value_or_stop_run(loader->load_chunk(job, test_pool(), &count, 8, channel, 4, &longest, &bytes));
    job.set_input_bytes(bytes);
    EXPECT_EQ(job.figures.load_start_percent, 0);
    EXPECT_EQ(job.input_bytes(), 8);
    value_or_stop_run(loader->load_chunk(job, test_pool(), &count, 8, channel, 4, &longest, &bytes));
    job.set_input_bytes(bytes);
    EXPECT_EQ(job.figures.load_start_percent, 50);
    EXPECT_EQ(job.input_bytes(), 16);
    EXPECT_EQ(longest, 4);
    file_close(channel);
}

// Console lines through the default user input routine.
struct ConsoleContext {
    StoreShape shape;
    int record_length;
};

// Runs in a child process through run_in_child, which explains the void pointer. Whatever it
// prints is the result the parent compares, one parenthesised group per load.
void load_from_console(void* context) {
    auto* c = static_cast<ConsoleContext*>(context);
    Job job;
    reset_console_io(job);
    loader.emplace(record_store);
    make_store(c->shape);
    int64_t bytes = 0;
    // Starts above any length in the cases, so the lengths of 2 to 5 printed at the end show that
    // a console load sets this value and does not just raise it.
    int16_t longest = 99;
    for (int guard = 0; guard < 20; ++guard) {
        int32_t count = 0;
        // Channel -1 selects the console instead of a file.
        int result = value_or_stop_run(loader->load_chunk(job, test_pool(), &count, c->shape.capacity, -1, c->record_length, &longest, &bytes));
        std::printf("(");
        for (int32_t k = 1; k <= count; ++k) {
            const char* r = reinterpret_cast<const char*>(record_store.record(k));
            // A fixed-length record has no NUL behind it to stop at, so the precision limits the
            // output; a line is printed up to its NUL.
            if (c->record_length > 0) std::printf("[%.*s]", c->record_length, r);
            else std::printf("[%s]", r);
        }
        std::printf(" %d)", result);
        if (result == -1) break;
    }
    std::printf(" longest %d bytes %d", longest, (int)bytes);
}

// Expected once ahead of the first group, also where the input takes two loads.
const std::string console_notice =
    "\r\n\n\aUser i/p subroutine has not been linked.\n"
    "You may enter data from the console.  Use a null line or ^Z to\n"
    "Indicate End of Data.  Type ^BREAK to Quit.\n";

// Each line counts one byte for its end: "ab" and "cde" give 3 + 4 = 7 bytes and a longest of 4.
// In the case of 4096 + 6 bytes, "abc" leaves 4098 free, enough for another line of up to 4096,
// but after "de" only 4095 remain, so "fg" waits for the next load.
TEST(ConsoleLoader, Lines) {
    const struct {
        const char* label;
        const char* input;
        ConsoleContext context;
        const char* out;
    } cases[] = {
        {"until an empty line", "ab\ncde\n\nlater\n", {{1, 5000, 100}, 0}, "([ab][cde] -1) longest 4 bytes 7"},
        {"until ^Z", "ab\n\x1A\n", {{1, 5000, 100}, 0}, "([ab] -1) longest 3 bytes 3"},
        {"the buffer keeps room for one more line", "abc\nde\nfg\n", {{1, 4096 + 6, 100}, 0},
         "([abc][de] 3)([fg] -1) longest 3 bytes 10"},
        {"the table limit", "a\nb\nc\n", {{1, 5000, 4}, 0}, "([a][b] 2)([c] -1) longest 2 bytes 6"},
        {"fixed records are padded with blanks", "ab\nabcde\n\n", {{1, 100, 100}, 5},
         "([ab   ][abcde] -1) longest 5 bytes 10"},
    };
    for (const auto& c : cases) {
        // The cases are const and the child's routine takes a plain void pointer, so it is given a
        // copy.
        ConsoleContext context = c.context;
        RunResult r = run_in_child(c.input, load_from_console, &context);
        EXPECT_EQ(r.out, console_notice + c.out) << c.label;
        EXPECT_EQ(r.exit_code, 0) << c.label;
    }
}

}  // namespace
