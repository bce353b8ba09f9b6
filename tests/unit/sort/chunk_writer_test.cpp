// The writers' exact bytes with and without staging, and the chunk's progress lines.
#include "sort/chunk_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/job.h"
#include "disk/console_io.h"
#include "job/parameters.h"
#include "job/sort_figures.h"
#include "keys/compare.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

// The record store the tests of this file load and sort in.
RecordStore record_store;
// The loads the writers take the lines' lengths from (none here: no line holds a NUL).
RecordLoader loader{record_store};
// The pages the writers gather their batches in.
ChunkWorkArea work_area;

// The record store's pointer table, as the writers are handed it.
struct StoreTable {
    // The table is asked of the store on each call and not kept, so a writer is handed the one
    // left by the latest obtain.
    RecordTable data() const { return record_store.table(); }
};

// Records as given (each followed by a NUL) in the store's buffer, entered in its table of a chosen capacity.
struct Chunk {
    std::vector<std::string> storage;
    StoreTable table;
    // Copies the records one after another into the store's single buffer and enters their
    // addresses from entry 1 on, so the capacity has to leave room for entries 1..n. Destroying a
    // Chunk gives nothing back: the release in TearDown, or one in the test itself, does that.
    Chunk(const std::vector<std::string>& records, int32_t capacity) : storage(records) {
        // The 16 bytes of slack keep the request above zero for a chunk without records. Each
        // record then adds its length and its NUL: "beta" adds 5.
        int32_t bytes = 16;
        for (const std::string& r : storage) bytes += (int32_t)r.size() + 1;
        stop_run_if_stopped(record_store.obtain(bytes, 1, capacity));
        unsigned char* at = record_store.buffer(0);
        for (size_t k = 0; k < storage.size(); ++k) {
            // size() + 1 takes the closing NUL along, and a copy by length also carries over the
            // NULs inside a record, which a string copy would stop at.
            std::memcpy(at, storage[k].c_str(), storage[k].size() + 1);
            record_store.set_record((int32_t)k + 1, at);
            at += storage[k].size() + 1;
        }
    }
    int32_t n() const { return (int32_t)storage.size(); }
};

class ChunkWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    Job job;
    ChunkSort chunk_sort;
    void SetUp() override {
        // The compare routines are reset without naming a job: they are state outside the fixture,
        // so they are cleared on both sides of a test.
        reset_user_compares();
    }
    void TearDown() override {
        record_store.release();
        reset_user_compares();
    }

    // Hands write the channel of a fresh OUT.DAT and returns the bytes the file then holds. The
    // channel is closed here before the file is read back, so write must leave it open.
    template <typename Write>
    std::string written(Write write) {
        std::string path = dir.file("OUT.DAT");
        int channel = file_create(path.c_str()).value();
        EXPECT_GT(channel, 0);
        write(channel);
        file_close(channel);
        return read_file(path);
    }
};

// Table capacities that leave the staging to an allocated buffer or to the table's tail.
const int32_t small_table = 20, large_table = 100000;

// The third record is 6 bytes, "al", a NUL and "pha"; as a line it ends at the NUL and comes out
// as "al" with CR LF. The empty record still gives its line end. The last argument, 7, is the
// longest line written: the 5 bytes of "gamma" and 2 for CR LF.
TEST_F(ChunkWriterTest, LinesEndWithCrLfAndStopAtTheirFirstNul) {
    std::vector<std::string> records = {"beta", "", std::string("al\0pha", 6), "gamma"};
    for (int32_t capacity : {small_table, large_table}) {
        Chunk chunk(records, capacity);
        std::string bytes = written([&](int channel) { stop_run_if_stopped(write_lines(job, test_pool(), work_area, loader, chunk.table.data(), chunk.n(), channel, 7)); });
        EXPECT_EQ(bytes, "beta\r\n\r\nal\r\ngamma\r\n") << capacity;
    }
}

// With a fixed length of 4 the writer goes by the count alone: the NUL in the first record and the
// CR LF in the third are data, nothing is added between records, and three records make exactly 12
// bytes.
TEST_F(ChunkWriterTest, FixedRecordsAreWrittenBackToBack) {
    std::vector<std::string> records = {std::string("AA\0A", 4), "BBBB", "CC\r\n"};
    for (int32_t capacity : {small_table, large_table}) {
        Chunk chunk(records, capacity);
        std::string bytes =
            written([&](int channel) { stop_run_if_stopped(write_fixed_records(test_pool(), work_area, record_store, chunk.table.data(), chunk.n(), channel, 4)); });
        EXPECT_EQ(bytes, std::string("AA\0ABBBBCC\r\n", 12)) << capacity;
    }
}

// 50,000 records of 12 bytes make 700,000 bytes as lines and 600,000 as fixed records. A capacity
// of 50,010 leaves hardly any free entries behind the records, 500,000 leaves about 450,000.
TEST_F(ChunkWriterTest, OutputLargerThanTheStagingAreaIsWrittenWhole) {
    std::vector<std::string> records;
    std::string expected_lines, expected_fixed;
    for (int k = 0; k < 50000; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "record%06d", k);
        records.emplace_back(text);
        expected_lines += std::string(text) + "\r\n";
        expected_fixed += text;
    }
    for (int32_t capacity : {50010, 500000}) {
        Chunk chunk(records, capacity);
        EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_lines(job, test_pool(), work_area, loader, chunk.table.data(), chunk.n(), channel, 14)); }),
                  expected_lines)
            << capacity;
        EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_fixed_records(test_pool(), work_area, record_store, chunk.table.data(), chunk.n(), channel, 12)); }),
                  expected_fixed)
            << capacity;
    }
}

TEST_F(ChunkWriterTest, ARecordLongerThanTheStagingAreaIsWrittenAsItStands) {
    std::string huge(170000, 'h');
    std::vector<std::string> records = {"a", huge, "b"};
    // Floor above 160,000: no staging at all; a lower floor: the long record passes the staging.
    for (int floor : {170002, 3}) {
        Chunk chunk(records, small_table);
        EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_lines(job, test_pool(), work_area, loader, chunk.table.data(), chunk.n(), channel, floor)); }),
                  "a\r\n" + huge + "\r\nb\r\n")
            << floor;
    }
}

// Large chunks go out in batches gathered on the worker threads: the bytes are the ones
// one thread writes, in order, with lines of every length up to the longest, empty lines,
// both line ends and fixed records, over more batches than the writer's ring holds.
TEST_F(ChunkWriterTest, LargeChunksWrittenOnSeveralThreadsHoldEveryRecordInOrder) {
    std::vector<std::string> records;
    std::string lines, lf_lines, fixed;
    for (int k = 0; k < 60000; ++k) {
        // The factor scatters the leading numbers, and the tail varies the length: k = 2 gives
        // "15838cc", k = 97 gives "68122" and 300 letters. The longest possible line is 6 digits,
        // 300 letters and CR LF, 308 bytes, which stays within the 320 passed to write_lines
        // below.
        std::string r = std::to_string(k * 7919 % 100003) + std::string((size_t)(k % 97 == 0 ? 300 : k % 13), 'a' + k % 26);
        if (k % 1000 == 1) r.clear();
        records.push_back(r);
        lines += r + "\r\n";
        lf_lines += r + "\n";
        // The fixed form is the record cut or filled with dots to 8 bytes: "15838cc" becomes
        // "15838cc.", and a cleared record becomes eight dots.
        std::string f = r.substr(0, 8);
        f.resize(8, '.');
        fixed += f;
    }
    std::vector<std::string> fixed_records;
    for (size_t k = 0; k < fixed.size(); k += 8) fixed_records.push_back(fixed.substr(k, 8));
    for (const char* threads : {"1", "2", "4", "16"}) {
        // The variable has to be set before read_worker_threads is called, or the pass would run
        // with the count of the pass before.
        setenv("MORVA_THREADS", threads, 1);
        read_worker_threads();
        {
            // The scope ends the chunk of lines before the fixed one is built. Both use the one
            // record store, which is released at the end of the scope, so this chunk's table must
            // not be used after that.
            Chunk chunk(records, large_table);
            job.params.options = 0;
            EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_lines(job, test_pool(), work_area, loader, chunk.table.data(), chunk.n(), channel, 320)); }), lines)
                << threads << " threads";
            // Only the option changes between the two writes; the same table is written again, so
            // a writer that altered the records or their entries would show up here.
            job.params.options = option_lf_lines;
            EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_lines(job, test_pool(), work_area, loader, chunk.table.data(), chunk.n(), channel, 320)); }), lf_lines)
                << threads << " threads, LF";
            job.params.options = 0;
            record_store.release();
        }
        Chunk chunk(fixed_records, large_table);
        EXPECT_EQ(written([&](int channel) { stop_run_if_stopped(write_fixed_records(test_pool(), work_area, record_store, chunk.table.data(), chunk.n(), channel, 8)); }), fixed)
            << threads << " threads, fixed";
        record_store.release();
    }
    // Puts the thread count back to its default, so that tests run later in this process do not
    // inherit the 16 of the last pass.
    unsetenv("MORVA_THREADS");
    read_worker_threads();
}

TEST_F(ChunkWriterTest, AFailedWriteIsReportedAsTheOutputDrive) {
    std::string path = dir.file("RO.DAT");
    write_file(path, "");
    // The file is opened for reading only, so the system refuses the write with "Bad file
    // descriptor". The file must exist beforehand, which is why it is first written empty.
    int channel = file_open_read(path.c_str()).value();
    std::vector<std::string> records = {"x"};
    Chunk chunk(records, small_table);
    // The status is kept and not passed to stop_run_if_stopped, since the stop itself is what is
    // checked. The channel number in the message depends on what is open, so the pattern takes any
    // digits.
    const Status status = write_lines(job, test_pool(), work_area, loader, chunk.table.data(), 1, channel, 3);
    file_close(channel);
    EXPECT_STOPS(status, 4, "^Output error on  output drive  channel [0-9]+\\.\nBad file descriptor\n$");
}

// A character key over the first byte, ascending: the job's, and the comparator bound to it.
Comparator use_first_byte_key(Job& job, int record_length) {
    // The record length also picks the form: 0 for lines, -1 for delimited records, a positive
    // number for fixed records. key_count is 2 although only key_table[0] is filled. The
    // comparator is built last, from the finished parameters.
    job.params.record_length = (int16_t)record_length;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, 1, 'C', {0, 0}};
    job.params.method = 'q';
    return Comparator(job.params);
}

TEST_F(ChunkWriterTest, AChunkShowsItsPercentagesCountAndName) {
    const Comparator comparator = use_first_byte_key(job, 0);
    // 100 of 200 input bytes are in, which is 50%; the load began at 20%, so the chunk spans 30
    // points. The line shown before the sort therefore says 20% and the one after it 50%.
    job.figures.input_size = 200;
    job.set_input_bytes(100);
    job.figures.load_start_percent = 20;
    job.params.max_record_length = 4;
    std::vector<std::string> records = {"c", "a", "b"};
    Chunk chunk(records, small_table);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string bytes = written(
        [&](int channel) { value_or_stop_run(sort_and_write_chunk(job, comparator, test_pool(), chunk_sort, loader, chunk.table.data(), chunk.n(), channel, "A:WKMERGE1.DAT")); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "   ");
    EXPECT_EQ(bytes, "a\r\nb\r\nc\r\n");
    EXPECT_EQ(out, std::string(clear_line_text) + " 20% Complete. \r 50% Complete.  3 records written to A:WKMERGE1.DAT.\r");
    EXPECT_EQ(job.figures.chunk_percent_span, 30);
}

TEST_F(ChunkWriterTest, AChunkOfAThousandAndOneRecordsShowsNoSortPercentages) {
    // The outermost partition spans 1,000 entries and prints nothing; its parts are smaller.
    const Comparator comparator = use_first_byte_key(job, 0);
    job.figures.input_size = 4004;
    job.set_input_bytes(4004);
    job.params.max_record_length = 4;
    std::vector<std::string> records;
    // Each record is a letter and an "x", 4 bytes with its CR LF, so 1001 of them make the 4004
    // bytes set above. The letters repeat, and only the size of the output is checked, not the
    // order.
    for (int k = 0; k < 1001; ++k) records.push_back(std::string(1, (char)('a' + (k * 7) % 26)) + "x");
    Chunk chunk(records, 2000);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string bytes = written([&](int channel) { value_or_stop_run(sort_and_write_chunk(job, comparator, test_pool(), chunk_sort, loader, chunk.table.data(), 1001, channel, "C:OUT.DAT")); });
    std::string out = testing::internal::GetCapturedStdout();
    // The text is not checked here, but the capture has to be ended: the test library allows only
    // one capture of a stream at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, std::string(clear_line_text) + "  0% Complete. \r100% Complete.  1001 records written to C:OUT.DAT.\r");
    EXPECT_EQ(bytes.size(), 1001u * 4);
}

// With no entries there is nothing to sort or write, yet both progress lines appear, with 0% and a
// count of 0, because the job's figures were left as they start.
TEST_F(ChunkWriterTest, AnEmptyChunkWritesOnlyItsProgressLines) {
    const Comparator comparator = use_first_byte_key(job, 0);
    Chunk chunk({}, small_table);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string bytes = written([&](int channel) { value_or_stop_run(sort_and_write_chunk(job, comparator, test_pool(), chunk_sort, loader, chunk.table.data(), 0, channel, "C:OUT.DAT")); });
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(out, std::string(clear_line_text) + "  0% Complete. \r  0% Complete.  0 records written to C:OUT.DAT.\r");
}


TEST_F(ChunkWriterTest, ConsoleOutputGivesLinesForLineAndFixedRecords) {
    const struct {
        int record_length;
        std::vector<std::string> records;
        const char* lines;
    } cases[] = {
        {0, {"zeta", "alpha"}, "alpha\nzeta\n"},
        {-1, {"z,1", "a,2"}, "a,2\nz,1\n"},
        {3, {"zzz", "aaa"}, "aaa\nzzz\n"},
    };
    for (const auto& c : cases) {
        // Each case expects the console notice anew, so the console state is reset before each
        // one, and once more after the loop for later tests.
        reset_console_io(job);
        const Comparator comparator = use_first_byte_key(job, c.record_length);
        Chunk chunk(c.records, small_table);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        value_or_stop_run(sort_and_write_chunk(job, comparator, test_pool(), chunk_sort, loader, chunk.table.data(), chunk.n(), -1, ":"));
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // The count is printed before the records and the name after them. With channel -1 the
        // records go to the same stream, so the notice and the lines land in the middle of the
        // progress line. They end in LF alone, and fixed records get a line end too, unlike in a
        // file.
        std::string head = std::string(clear_line_text) + "  0% Complete. \r  0% Complete.  2 records ";
        EXPECT_EQ(out, head + console_output_notice + c.lines + "written to :.\r") << c.record_length;
    }
    reset_console_io(job);
}

}  // namespace
