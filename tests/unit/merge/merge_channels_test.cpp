// Buffered merge channels: record framing across fills, the end of the data, the merge
// memory and its probe, buffer sizing and its failures, and the output channel.
#include "merge/merge_channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_pool.h"
#include "job/parameters.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "test_support.h"

using namespace morva;

namespace {

using Records = std::vector<std::string>;

// One input channel on a file, with a buffer of the given capacity (and its guard).
class ChannelTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Tests that close the channel themselves set the handle to 0, so this closes only a file
        // that is still open and never one descriptor twice.
        if (channel.handle > 0) file_close(channel.handle);
    }
    // room: the buffer size that decides which lines are too long (0: the capacity), as a
    // threaded pass keeps it while it reads into a larger buffer.
    void open(const std::string& contents, int capacity, int room = 0) {
        write_file(dir.file("IN.DAT"), contents);
        // The channel keeps a bare pointer into this vector, and assign may move its bytes, so the
        // storage is sized before the channel is built on it.
        storage.assign((size_t)capacity + record_guard_bytes, 0);
        int handle = file_open_read(("C:" + dir.file("IN.DAT")).c_str()).value();
        ASSERT_GT(handle, 0);
        // A whole new channel also clears the stop, the end flag and the positions left by an
        // earlier open, which lets one test run many cases.
        channel = MergeChannel{storage.data(), 0, 0, capacity, 0, handle};
        channel.job = &job;
        channel.record_room = room;
    }
    // Every record the channel yields, and what it wrote to standard error meanwhile.
    Records read_all(int record_length, unsigned kind, std::string* warnings = nullptr) {
        Records records;
        testing::internal::CaptureStderr();
        // A null record means either the end of the data or a stop, and this loop can't tell them
        // apart: a caller that cares looks at channel.stop afterwards.
        while (unsigned char* record = read_record(&channel, record_length, kind)) {
            const char* text = reinterpret_cast<const char*>(record);
            if (record_length > 0) {
                records.emplace_back(text, (size_t)record_length);
            } else {
                // Without a length the text is taken up to its first NUL, so the contents of line
                // cases must hold no NUL of their own.
                records.emplace_back(text);
                // A line record in memory is its text and two NULs.
                EXPECT_EQ(record[records.back().size() + 1], 0) << records.back();
            }
            // A bound for framing that stops advancing: the test then fails on its comparison
            // instead of running for ever.
            if (records.size() > 1000) break;
        }
        std::string err = testing::internal::GetCapturedStderr();
        if (warnings) *warnings = err;
        return records;
    }
    TempDir dir;
    Job job;
    std::vector<unsigned char> storage;
    // Points into storage and job, so all three must live equally long; as members of the fixture
    // they do.
    MergeChannel channel{};
};

struct FramingCase {
    const char* what;
    std::string contents;
    // Serves as the room too: each case also runs in a larger buffer that keeps this figure as its
    // limit for a line.
    int capacity;
    Records expected;
    std::string warning;
};

TEST_F(ChannelTest, LineRecordsAreFramedAtCrLfOnly) {
    // With 10 bytes the buffer holds "abcdef", its line end and only "gh", so the cut start must
    // be joined to "ijkl" from the next fill. With 9 bytes it is full after "cdefg", and the line
    // end comes later. In "\r\r\n" the first CR is data and the second must still be tried as the
    // start of a line end. The literal after \x1A is split off because "cd" would otherwise be
    // read as more hex digits.
    const FramingCase cases[] = {
        {"plain lines", "ab\r\ncd\r\n", 64, {"ab", "cd"}, ""},
        {"a sort-phase work file ends with 0x1A", "ab\r\ncd\r\n\x1A", 64, {"ab", "cd"}, ""},
        {"records cut by refills come out whole", "abcdef\r\nghijkl\r\nmn\r\n", 10, {"abcdef", "ghijkl", "mn"}, ""},
        {"a CR LF split by a refill", "ab\r\ncdefg\r\nh\r\n", 9, {"ab", "cdefg", "h"}, ""},
        {"lone CR and lone LF are data", "a\rb\r\nc\nd\r\n\r\r\n", 64, {"a\rb", "c\nd", "\r"}, ""},
        {"lone CR and LF across refills", "a\rb\r\nc\nd\r\n", 6, {"a\rb", "c\nd"}, ""},
        {"empty lines are records", "\r\n\r\nx\r\n", 64, {"", "", "x"}, ""},
        {"0x1A at a record start ends the data", "ab\r\n\x1A" "cd\r\n", 64, {"ab"}, ""},
        {"0x1A inside a record is data", "a\x1A\r\n", 64, {"a\x1A"}, ""},
        {"an empty file", "", 64, {}, ""},
        {"bytes after the last line end", "ab\r\ncd", 64, {"ab"},
         "Warning: 2 bytes after the last line end were not sorted.\n"},
        {"a last CR without its LF", "ab\r\ncd\r", 5, {"ab"},
         "Warning: 3 bytes after the last line end were not sorted.\n"},
    };
    for (const FramingCase& c : cases) {
        for (int length : {0, -1}) {  // variable-length and delimited records alike
            // A larger buffer with the same room frames the same records.
            for (int capacity : {c.capacity, 4 * c.capacity + 3}) {
                // For a capacity of 10 the second round reads into 43 bytes with a room of 10: the
                // 20 bytes of that case then fit at once, yet the records must be the same as when
                // refills cut them.
                open(c.contents, capacity, c.capacity);
                std::string warning;
                EXPECT_EQ(read_all(length, 0, &warning), c.expected) << c.what << ", capacity " << capacity;
                EXPECT_EQ(warning, c.warning) << c.what << ", capacity " << capacity;
                file_close(channel.handle);
                // Marks the file as closed for TearDown, which would otherwise close a number that
                // may by then belong to another file.
                channel.handle = 0;
            }
        }
    }
}

TEST_F(ChannelTest, FixedRecordsAndTheEndOfTheirData) {
    // All records are 4 bytes. A 0x1A left alone after the last whole record is an end mark and
    // gives no warning, while "\x1Abbb" is a full record and so data, unless the kind is of the
    // dBase III family. In the 4-byte buffer the mark can't share a fill with a record, so it must
    // be known when it comes by itself.
    struct Case {
        const char* what;
        std::string contents;
        int capacity;
        unsigned kind;
        Records expected;
        std::string warning;
    } cases[] = {
        {"whole records", "aaaabbbbcccc", 64, 0, {"aaaa", "bbbb", "cccc"}, ""},
        {"refills of whole records", "aaaabbbbcccc", 7, 0, {"aaaa", "bbbb", "cccc"}, ""},
        {"a sort-phase work file ends with 0x1A", "aaaabbbb\x1A", 64, 0, {"aaaa", "bbbb"}, ""},
        {"a merge-pass work file has no end byte", "aaaabbbb", 8, 0, {"aaaa", "bbbb"}, ""},
        {"a cut last record", "aaaabb", 64, 0, {"aaaa"},
         "Warning: 2 bytes after the last whole record were not sorted.\n"},
        {"0x1A starting a plain record is data", "aaaa\x1A" "bbb", 64, 0, {"aaaa", "\x1A" "bbb"}, ""},
        {"dBase III: 0x1A at a record start ends the table", "aaaa\x1A" "bbbcccc", 64, 3, {"aaaa"}, ""},
        {"dBase III work file", "aaaabbbb\x1A", 4, 0x83, {"aaaa", "bbbb"}, ""},
        {"dBase II work file", "aaaabbbb\x1A", 64, 2, {"aaaa", "bbbb"}, ""},
        {"kind 0xF5 is of the dBase III family", "aaaa\x1A" "bbb", 64, 0xF5, {"aaaa"}, ""},
        {"an empty file", "", 64, 0, {}, ""},
    };
    for (const auto& c : cases) {
        open(c.contents, c.capacity);
        std::string warning;
        EXPECT_EQ(read_all(4, c.kind, &warning), c.expected) << c.what;
        EXPECT_EQ(warning, c.warning) << c.what;
        file_close(channel.handle);
        channel.handle = 0;
    }
}

// Of 10 bytes only 8 can hold whole 4-byte records, so the first fill takes 8 of the 12 and leaves
// the end unmet. The second gets the last 4 and sets at_end. No record is taken between the two,
// and the second still starts the buffer anew: fixed fills carry nothing over.
TEST_F(ChannelTest, FixedFillsReadWholeRecordsOnly) {
    open("aaaabbbbcccc", 10);
    fill_channel(4, &channel);
    EXPECT_EQ(channel.end, 8u);
    EXPECT_EQ(channel.at_end, 0);
    fill_channel(4, &channel);
    EXPECT_EQ(channel.end, 4u);
    EXPECT_EQ(channel.at_end, 1);
}

TEST_F(ChannelTest, ALineLongerThanTheBufferIsRefused) {
    open("abcdefghij\r\n", 8);
    // No room is set here, so the capacity of 8 is the limit; the ten letters pass it before any
    // line end is found.
    EXPECT_EQ(read_record(&channel, 0, 0), nullptr);
    EXPECT_EQ(channel.stop.exit_code(), 1);
    EXPECT_EQ(channel.stop.message(), "Record too long for the merge buffers: a line of more than 8 bytes.\n");
    EXPECT_EQ(channel.stop.stream(), MessageStream::error_stream);
}

TEST_F(ChannelTest, TheRoomDecidesWhichLinesAreTooLongInALargerBuffer) {
    // Refused as in a buffer of the room's size: after a first line, in the middle of the
    // data, and as a last line without its line end; a line that fits is taken.
    for (const char* contents : {"abcdefghij\r\n", "ab\r\nabcdefghij\r\n", "ab\r\nabcdefgh"}) {
        open(contents, 64, 8);
        // Lines that fit are handed out first; the null that ends the loop must come from the stop
        // checked below, not from the end of the data.
        while (read_record(&channel, 0, 0) != nullptr) {}
        EXPECT_EQ(channel.stop.exit_code(), 1) << contents;
        EXPECT_EQ(channel.stop.message(), "Record too long for the merge buffers: a line of more than 8 bytes.\n")
            << contents;
        file_close(channel.handle);
        channel.handle = 0;
    }
    // "abcdef" and its line end take exactly the 8 bytes of room and pass. The 7 bytes left over
    // are below the room, so they only bring the warning, whereas the 8 unended bytes in the loop
    // above were refused.
    open("abcdef\r\nabcdefg", 64, 8);
    std::string warning;
    EXPECT_EQ(read_all(0, 0, &warning), Records{"abcdef"});
    EXPECT_EQ(warning, "Warning: 7 bytes after the last line end were not sorted.\n");
}

// Allocators that make memory run short.
void* fail_everything(size_t) { return nullptr; }
// Refuses the probe's full blocks of 160,000 bytes but grants its smaller try of 80,000.
void* fail_probe_blocks(size_t size) { return size >= 160000 ? nullptr : std::malloc(size); }
// The probe finds nothing, while buffers of the sort's small figure can still be had.
void* fail_probe_sizes(size_t size) { return size >= 80000 ? nullptr : std::malloc(size); }
// An allocator is given nothing but a size, so what it needs to know from a test is kept in
// variables outside it; each test sets them before use.
int allocations_left = 0;
// Refuses just the two sizes the probe asks for, so that buffers larger than these can still be
// had, which fail_probe_sizes would deny.
void* fail_probe_only(size_t size) { return size == 160000 || size == 80000 ? nullptr : std::malloc(size); }
// The count is tested before it is lowered: 3 grants three requests, and every later one finds
// zero or less and fails.
void* fail_when_used_up(size_t size) { return allocations_left-- > 0 ? std::malloc(size) : nullptr; }
size_t refused_size = 0;
void* fail_one_size(size_t size) { return size == refused_size ? nullptr : std::malloc(size); }

class MergeMemoryTest : public ::testing::Test {
public:
    void SetUp() override {
        job.params = SortParameters{};
        job.figures = MemoryFigures{};
        release_merge_channels(pass, merge_input_limit);
    }
    // The thread count and the allocator are settings of the whole process, so they are put back
    // for the next test; the count changes only when the environment is read again. A pass its
    // test has already released is released once more here, so a second release must do no harm.
    void TearDown() override {
        unsetenv("MORVA_THREADS");
        read_worker_threads();
        set_merge_allocator(nullptr);
        release_merge_channels(pass, merge_input_limit);
        job.figures = MemoryFigures{};
        job.params = SortParameters{};
    }
    // n input files of line records in the temporary directory, in file_names slots 1..n.
    void make_inputs(int n) {
        // Slots count from 1 but channels and current records from 0: the file in slot k is read
        // by channel k - 1.
        for (int k = 1; k <= n; ++k) {
            std::string file = dir.file("IN" + std::to_string(k));
            write_file(file, "r" + std::to_string(k) + "\r\n");
            names[k].assign(("C:" + file).c_str());
        }
    }
    void open_inputs(int n, int record_length = 0) {
        pass.pool = &test_pool();
        // The 1 is the first slot to read, matching make_inputs. A successful open has already
        // read the first record of each input into current.
        ASSERT_TRUE(open_merge_inputs(job, comparator, pass, n, 1, names, current, record_length, 0).is_ok());
    }
    Job job;
    const Comparator comparator;    // the records of these passes are not compared
    TempDir dir;
    MergeChannels pass;
    FileSlot names[19] = {};
    unsigned char* current[merge_input_limit] = {};
};

TEST_F(MergeMemoryTest, TheSortsFigureIsTakenOverWhenTheProbeGivesNoMore) {
    // Nine files let the probe find 9 * 160,000 = 1,440,000 bytes, less than this figure, so the
    // figure stands.
    job.figures.total_buffer_bytes = 2560000;
    EXPECT_EQ(merge_memory(job, 9), 2560000);
    // A small input's sort had small buffers: the merge takes what its probe finds.
    job.figures.total_buffer_bytes = 1501;
    EXPECT_EQ(merge_memory(job, 2), 320000);
    EXPECT_EQ(job.figures.total_buffer_bytes, 320000);
    // The call before stored 320,000 as the new figure; the small one is set again to show that a
    // failed probe leaves it as it was.
    job.figures.total_buffer_bytes = 1501;
    set_merge_allocator(fail_everything);
    EXPECT_EQ(merge_memory(job, 2), 1501);
}

TEST_F(MergeMemoryTest, TheProbeTakesOneBlockPerInputFileAndKeepsItsFigure) {
    EXPECT_EQ(merge_memory(job, 9), 1440000);
    EXPECT_EQ(job.figures.total_buffer_bytes, 1440000);
    // Two files would probe only 320,000 bytes, so the larger figure already kept wins.
    EXPECT_EQ(merge_memory(job, 2), 1440000);  // later passes use the same figure

    // A block is 160,000 bytes, so three files give 480,000. In the second case three requests are
    // granted but only two blocks count towards the 320,000: one grant is not part of the figure.
    // When no full block can be had, 80,000 is the whole figure, whatever the number of files.
    struct Case {
        const char* what;
        MergeAllocator allocate;
        int allowed;
        int files;
        int32_t memory;
    } cases[] = {
        {"one block per file", nullptr, 0, 3, 480000},
        {"blocks run out after two", fail_when_used_up, 3, 5, 320000},
        {"only 80,000 bytes", fail_probe_blocks, 0, 5, 80000},
        {"nothing at all", fail_everything, 0, 5, 0},
    };
    for (const auto& c : cases) {
        // Forgets the figure of the case before, which would otherwise be kept if it were larger
        // than what this probe finds.
        job.figures.total_buffer_bytes = -1;
        allocations_left = c.allowed;
        set_merge_allocator(c.allocate);
        EXPECT_EQ(merge_memory(job, c.files), c.memory) << c.what;
        EXPECT_EQ(job.figures.total_buffer_bytes, c.memory) << c.what;
    }
}

TEST_F(MergeMemoryTest, BuffersShareTheMemoryEvenly) {
    // The variable takes effect only through read_worker_threads, so the two calls belong together
    // and come before the pass is opened.
    setenv("MORVA_THREADS", "1", 1);  // a pass without helpers: the buffers as planned
    read_worker_threads();
    make_inputs(3);
    // Above the 480,000 the probe finds for three files, so it is kept and split in four, for
    // three inputs and the output: 250,000 each.
    job.figures.total_buffer_bytes = 1000000;
    open_inputs(3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pass.channel[k].capacity, 250000);
        EXPECT_EQ(pass.done[k], 0);
        ASSERT_NE(current[k], nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(current[k]), ("r" + std::to_string(k + 1)).c_str());
    }
    // Channels without an input must be marked done with no file, or the merge would wait for
    // records from them.
    for (int k = 3; k < merge_input_limit; ++k) {
        EXPECT_EQ(pass.done[k], 1);
        EXPECT_EQ(pass.channel[k].handle, 0);
    }
    EXPECT_EQ(pass.channel[merge_output_channel].capacity, 250000);
    // For an output channel, end is not the amount of data but the mark past which waiting bytes
    // are written out: here 124,996.
    EXPECT_EQ(pass.channel[merge_output_channel].end, 250000u / 2 - 4);
    release_merge_channels(pass, 3);
}

TEST_F(MergeMemoryTest, AThreadedPassReadsIntoLargerBuffersUnderTheSameRoom) {
    setenv("MORVA_THREADS", "4", 1);
    read_worker_threads();
    make_inputs(3);
    // Unrefused, the probe would raise the figure to 480,000 and the room to 120,000; the large
    // read buffers must still be obtainable.
    set_merge_allocator(fail_probe_only);
    job.figures.total_buffer_bytes = 30000;
    open_inputs(3);
    for (int k = 0; k < 3; ++k) {
        // 30,000 / 4. The room stays at the share an unthreaded pass would have, so the number of
        // threads doesn't change which lines are refused.
        EXPECT_EQ(pass.channel[k].record_room, 7500);
        EXPECT_GT(pass.channel[k].capacity, 7500);
        EXPECT_STREQ(reinterpret_cast<char*>(current[k]), ("r" + std::to_string(k + 1)).c_str());
    }
    EXPECT_GT(pass.channel[merge_output_channel].capacity, 7500);
    EXPECT_EQ(pass.channel[merge_output_channel].kind, ChannelKind::write_behind);
    release_merge_channels(pass, 3);
}

TEST_F(MergeMemoryTest, AnOutputBufferThatCannotBeHadIsTriedAtAQuarter) {
    setenv("MORVA_THREADS", "1", 1);
    read_worker_threads();
    make_inputs(3);
    job.figures.total_buffer_bytes = 1000000;
    refused_size = 250000;  // the input buffers ask for more (their guard), so only the output fails
    set_merge_allocator(fail_one_size);
    open_inputs(3);
    // A quarter of 250,000, with the write-out mark worked out again from the smaller size: 62,500
    // / 2 - 4 = 31,246.
    EXPECT_EQ(pass.channel[merge_output_channel].capacity, 62500);
    EXPECT_EQ(pass.channel[merge_output_channel].end, 62500u / 2 - 4);
    release_merge_channels(pass, 3);
}

TEST_F(MergeMemoryTest, AnEmptyInputIsDoneAtOnce) {
    make_inputs(2);
    // Replaces the line make_inputs wrote, leaving a file that opens but has no first record.
    write_file(dir.file("IN1"), "");
    job.figures.total_buffer_bytes = 30000;
    open_inputs(2);
    EXPECT_EQ(pass.done[0], 1);
    EXPECT_EQ(current[0], nullptr);
    EXPECT_EQ(pass.done[1], 0);
    release_merge_channels(pass, 2);
}

// One of out and err is filled in each case, by the stream the stop names: out for the console,
// err for standard error.
struct FailureCase {
    const char* what;
    int32_t memory;  // -1: probe with nothing obtainable
    int files;
    int record_length;
    int max_record_length;
    std::string out;
    std::string err;
};

TEST_F(MergeMemoryTest, BuffersThatCannotBeHadEndTheRun) {
    make_inputs(2);
    // Two inputs and the output share the memory in three, hence the factors of 3. A share of
    // 4,096 is itself too small, and 4,500 fails only against the longer record. Lines have no
    // fixed length, so the last case is caught through max_record_length.
    const FailureCase cases[] = {
        {"the probe finds no memory", -1, 2, 0, 0, "Insufficient Memory for Input Merge Buffers!\n", ""},
        {"buffers of exactly 4,096 bytes", 4096 * 3, 2, 0, 0, "Insufficient Memory for Output Buffers!\n", ""},
        {"a fixed record longer than a buffer", 3 * 4500, 2, 5000, 5000, "",
         "Insufficient Memory: merge buffers of 4500 bytes cannot hold a record of 5000 bytes.\n"},
        {"a line longer than a buffer", 3 * 4500, 2, 0, 4600, "",
         "Insufficient Memory: merge buffers of 4500 bytes cannot hold a record of 4600 bytes.\n"},
    };
    for (const FailureCase& c : cases) {
        job.figures.total_buffer_bytes = c.memory;
        // A memory that really is too small: the probe finds nothing either.
        set_merge_allocator(c.memory < 0 ? fail_everything : fail_probe_sizes);
        job.params.max_record_length = (int16_t)c.max_record_length;
        // Fresh for each case, so that nothing a refused open left behind reaches the next one.
        MergeChannels refused;
        refused.pool = &test_pool();
        Status status = open_merge_inputs(job, comparator, refused, c.files, 1, names, current, c.record_length, 0);
        // Put back before the checks, so that the fake is in force only while the buffers are
        // asked for.
        set_merge_allocator(nullptr);
        EXPECT_EQ(status.exit_code(), 1) << c.what;
        const bool on_console = status.stream() == MessageStream::console;
        EXPECT_EQ(on_console ? status.message() : "", c.out) << c.what;
        EXPECT_EQ(on_console ? "" : status.message(), c.err) << c.what;
    }
}

class OutputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = file_create(("C:" + dir.file("OUT.DAT")).c_str()).value();
        ASSERT_GT(handle, 0);
        storage.assign(40, 0);
        // The same sizing as in a real pass: half of the 40 bytes less 4, a mark of 16. The
        // channel's own handle stays 0 because the file is passed to each call.
        output = MergeChannel{storage.data(), 0, 40 / 2 - 4, 40, 0, 0};
        output.job = &job;
    }
    void TearDown() override {
        if (handle > 0) file_close(handle);
    }
    // Reads the file while it is still open, so bytes waiting in the buffer show up as missing.
    std::string written() const { return read_file(dir.file("OUT.DAT")); }
    // A line record as the input channels hold it: its text and two NULs.
    void put_line(const std::string& text) {
        // The two NULs hold the place of the line end; put_record writes CR LF there, as the
        // default job asks.
        std::string record = text + std::string(2, '\0');
        put_record(handle, reinterpret_cast<const unsigned char*>(record.c_str()), 0, &output);
    }
    TempDir dir;
    Job job;
    std::vector<unsigned char> storage;
    MergeChannel output{};
    int handle = 0;
};

TEST_F(OutputChannelTest, LinesAreWrittenOutWhenPastHalfTheBuffer) {
    put_line("abcdef");
    put_line("ghijkl");
    EXPECT_EQ(written(), "");  // 16 bytes wait: not past the threshold of 16
    // Each line takes 8 bytes, and the mark is tested before a record is added: two lines make 16,
    // which is not past it. The third put finds those 16 plus its own 8 too many, writes the two
    // and keeps the third waiting.
    put_line("mnopqr");
    EXPECT_EQ(written(), "abcdef\r\nghijkl\r\n");
    flush_channel(handle, &output);
    EXPECT_EQ(written(), "abcdef\r\nghijkl\r\nmnopqr\r\n");
    EXPECT_EQ(output.next, 0u);
    flush_channel(handle, &output);  // nothing waiting: nothing written
    EXPECT_EQ(written(), "abcdef\r\nghijkl\r\nmnopqr\r\n");
}

TEST_F(OutputChannelTest, ARecordLongerThanTheBufferKeepsItsPlace) {
    put_line("first");
    // Fifty letters can't enter a 40-byte buffer and go straight to the file, so the waiting
    // "first" must be written before them or the order would be lost.
    put_line(std::string(50, 'x'));
    put_line("last");
    flush_channel(handle, &output);
    EXPECT_EQ(written(), "first\r\n" + std::string(50, 'x') + "\r\nlast\r\n");
}

TEST_F(OutputChannelTest, FixedRecordsAreCopiedAsTheyAre) {
    // The NUL, CR and LF inside would end or split a line; a record with a length must pass
    // through with none of them read as such.
    const unsigned char record[] = {'a', 0, '\r', '\n', 'b'};
    // Four records make 20 bytes, past the mark of 16, so the fifth put writes them out and the
    // flush is left with 5.
    for (int k = 0; k < 5; ++k) put_record(handle, record, 5, &output);
    flush_channel(handle, &output);
    std::string one(reinterpret_cast<const char*>(record), 5);
    EXPECT_EQ(written(), one + one + one + one + one);
}

}  // namespace
