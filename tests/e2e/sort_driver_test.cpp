// Sort jobs through the real binary, described by a saved job block and run with -R:
// in-memory sorts of every input kind, console input and output, the user-exit module,
// string jobs on small memory, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "control/run_driver.h"
#include "job/job.h"
#include "job/parameters.h"
#include "test_support.h"

using namespace morva;

namespace {

// Checks the sort program from the outside: a test fills a Job, save_job turns it into a parameter
// file in a temporary directory, and run_job starts the binary there and hands back its console
// text, exit code and files. The expected order is worked out separately with std::sort, and the
// console text is compared with strings built from shared pieces. The job and its input must be in
// the directory before the run, since the program learns of both only from there. Tests of strings
// give the sort very little memory, then decode the parameter block the run left and use its
// counts to check the work files.
struct Job {
    char method = 'q';
    // Selects the kind of input: 0 for lines ended by CR LF, a positive number for fixed records
    // of that many bytes, -1 for delimited records whose keys are whole fields.
    int record_length = 0;
    // The keys in order of rank: a later one decides only between records whose earlier keys are
    // equal.
    std::vector<KeyField> keys;
    std::string input = "C:IN.DAT";
    std::string output = "C:OUT.DAT";
    int work_files = 9;
    char level1 = 'C', level2 = 'C';
    uint8_t dbase_kind = 0;
    std::string dbase_header;  // dBase II: the 521 bytes; dBase III: the header for db3parm.dat
};

KeyField key(int start, int length, char type, int sequence = -1) {
    // The start counts from 0, in characters or, for delimited records, in fields. A sequence of
    // -1 sorts ascending and 1 descending. The length is stored in one byte, so 255 is the longest
    // a key can have.
    return KeyField{0, (int16_t)start, (int16_t)sequence, (uint8_t)length, type, {0, 0}};
}

// Writes the job as checkpoint 1 leaves it: SORTPARM.DAT (and db3parm.dat for dBase III).
void save_job(const TempDir& dir, const Job& job) {
    // The qualification is needed: inside this namespace a plain Job means the test's own struct
    // above, which hides the program's type.
    morva::Job saved;
    saved.params.method = job.method;
    saved.params.mode = 'S';
    saved.params.record_length = (int16_t)job.record_length;
    // The stored count is one more than the number of keys, so a job with one key saves 2, while
    // the table itself is filled from index 0.
    saved.params.key_count = (int8_t)(job.keys.size() + 1);
    for (size_t k = 0; k < job.keys.size(); ++k) saved.params.key_table[k] = job.keys[k];
    // The copies check no length, so a test's names must fit their fields together with the
    // closing NUL.
    std::strcpy(saved.params.input_name, job.input.c_str());
    std::strcpy(saved.params.output_name, job.output.c_str());
    saved.params.level1_drive = job.level1;
    saved.params.level2_drive = job.level2;
    // The first character of the name, so 'C' for "C:IN.DAT" and ':' for the console name ":X".
    saved.params.input_drive = job.input[0];
    saved.params.input_level = 1;
    saved.params.work_file_count = (int8_t)job.work_files;
    saved.params.end_mark = 26;
    saved.params.hard_disk_mode = 1;
    saved.params.saved_replies[0] = (char)0xFF;
    // The copy has to come before the kind is stored, because the kind takes the first byte of the
    // same array and would be overwritten by the header's own first byte. The header must hold at
    // least 521 bytes here, which read_table supplies when it is called with that length.
    if (job.dbase_kind == 2) std::memcpy(saved.params.dbase_header, job.dbase_header.data(), 521);
    saved.params.dbase_header[0] = job.dbase_kind;
    // For this kind the block carries only the header's length, 1,025 for the table used below;
    // the header's bytes travel in a file of their own.
    if (job.dbase_kind == 3) {
        saved.params.dbase_header_length = (int16_t)job.dbase_header.size();
        write_file(dir.file("db3parm.dat"), job.dbase_header);
    }
    // Fills in the work file names on the finished job, so it has to run before the block is
    // written or the saved file would lack them.
    build_work_file_names(saved);
    write_parameter_file(dir.file("SORTPARM.DAT"), saved.params);
}

// The elapsed times depend on the clock.
std::string without_times(const std::string& out) {
    // Only the digits are replaced; the label and its padding are captured and put back, so a
    // change in the spacing still fails a test. "Elapsed time (Total) 3 seconds." becomes "Elapsed
    // time (Total) N seconds."
    static const std::regex seconds("(Elapsed time \\((Sort|Merge|Total)\\) +)[0-9]+ seconds");
    return std::regex_replace(out, seconds, "$1N seconds");
}

// Blanks a progress line by overwriting it and returns to its start, so it appears in the expected
// output before each new progress display.
const std::string clear_line_text = std::string(73, ' ') + "\r";
const std::string roomy_memory = "100000000";
// With no -U flag the sort takes 36 percent of the memory: 36,000,000 of 100,000,000. The -U1 runs
// below take 1 percent instead.
const std::string roomy_memory_line =
    "100000000 bytes available for all tasks.  36000000 bytes will be used by sort.\n";

// The console output of a sort whose input fits in one load: progress goes from start_percent
// straight to 100. The percentage is three characters wide, hence the blanks in the default. Times
// must already have been replaced by N, as run_job does.
std::string sorted_run_out(const std::string& input, const std::string& output, int records,
                           const std::string& start_percent = "  0") {
    return banner_text() + "sorting " + input + " ===> " + output + "\n" + clear_line_text + start_percent +
           "% Complete. " +
           "\r100% Complete.  " + std::to_string(records) + " records written to " + output + ".\r" +
           "Elapsed time (Total) N seconds.\n";
}

const std::string sort_complete_err = roomy_memory_line + "   \rSort Complete.\n";

// Fixes MORVA_MEMORY unless the test sets it, because the amount is printed on stderr and would
// otherwise vary with the machine. The -R flag goes after the caller's own flags, and the times
// are masked in the output only, not in stderr.
RunResult run_job(const TempDir& dir, std::vector<std::pair<std::string, std::string>> env = {},
                  std::vector<std::string> flags = {}, const std::string& input = "") {
    bool memory_given = false;
    for (auto& entry : env) memory_given = memory_given || entry.first == "MORVA_MEMORY";
    if (!memory_given) env.emplace_back("MORVA_MEMORY", roomy_memory);
    flags.push_back("-R");
    RunResult r = run_morva(dir, RunOptions(flags, input, env));
    r.out = without_times(r.out);
    return r;
}

// Unique keys in a shuffled order: "%08d" followed by a payload.
std::vector<std::string> shuffled_keys(int n, unsigned seed) {
    // The numbers are 3, 10, 17 and so on, padded with zeros to eight digits so that text order
    // equals numeric order. As no two keys are equal, a sort has just one right answer and the
    // outputs can be compared byte for byte. The fixed seed keeps the shuffle repeatable.
    std::vector<std::string> keys;
    for (int k = 0; k < n; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%08d", k * 7 + 3);
        keys.emplace_back(text);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    return keys;
}

// Puts the end after every record, the last one included. An empty end gives the bytes of a file
// of fixed records.
std::string joined(const std::vector<std::string>& records, const std::string& end) {
    std::string out;
    for (const std::string& r : records) out += r + end;
    return out;
}

// ---------------------------------------------------------------------------------------
// Inputs that fit in memory go straight to the output.

TEST(SortInMemory, VariableLinesByEveryMethod) {
    std::vector<std::string> lines;
    std::mt19937 random(7);
    // Payloads of 0 to 39 characters make the line lengths differ. They can't affect the order,
    // since the unique first eight characters decide it, so sorting whole lines gives the same
    // result as sorting by the key.
    for (const std::string& k : shuffled_keys(600, 1)) lines.push_back(k + std::string(random() % 40, 'v'));
    std::vector<std::string> expected = lines;
    std::sort(expected.begin(), expected.end());
    for (char method : {'q', 'h', 's'}) {
        TempDir dir;
        write_file(dir.file("IN.DAT"), joined(lines, "\r\n"));
        Job job;
        job.method = method;
        job.keys = {key(0, 8, 'C')};
        save_job(dir, job);
        RunResult r = run_job(dir);
        EXPECT_EQ(r.exit_code, 0) << method << r.err;
        EXPECT_EQ(r.files["OUT.DAT"], joined(expected, "\r\n")) << method;
        EXPECT_EQ(r.out, sorted_run_out("C:IN.DAT", "C:OUT.DAT", 600)) << method;
        EXPECT_EQ(r.err, sort_complete_err) << method;
        // A run started with -R leaves the parameter file in place even after it succeeds.
        EXPECT_TRUE(r.files.count("SORTPARM.DAT")) << method;
    }
}

TEST(SortInMemory, FixedRecordsByTwoKeysOneDescending) {
    // Key 1: a group letter ascending; key 2: the number descending.
    std::vector<std::string> records;
    int k = 0;
    // The letters go round B, A, C, so each group gets 100 of the 300 records. One letter, eight
    // digits and "-rec" make the 13 bytes given as the record length below.
    for (const std::string& number : shuffled_keys(300, 2)) records.push_back(std::string(1, "BAC"[k++ % 3]) + number + "-rec");
    std::vector<std::string> expected = records;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return a[0] != b[0] ? a[0] < b[0] : a.substr(1, 8) > b.substr(1, 8);
    });
    for (char method : {'q', 'h'}) {
        TempDir dir;
        write_file(dir.file("IN.DAT"), joined(records, ""));
        Job job;
        job.method = method;
        job.record_length = 13;
        // The second key starts at 1, just after the group letter, and its sequence of 1 turns it
        // descending while the first stays ascending.
        job.keys = {key(0, 1, 'C'), key(1, 8, 'C', 1)};
        save_job(dir, job);
        RunResult r = run_job(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files["OUT.DAT"], joined(expected, "")) << method;
        EXPECT_EQ(r.out, sorted_run_out("C:IN.DAT", "C:OUT.DAT", 300)) << method;
    }
}

TEST(SortInMemory, DelimitedRecordsByTheirSecondField) {
    // Only the second variable is filled here; it gives the keys in input order, and the records
    // are built from it in the loop below.
    std::vector<std::string> records, expected_keys = shuffled_keys(200, 3);
    for (size_t k = 0; k < expected_keys.size(); ++k)
        records.push_back("\"name " + std::to_string(k) + "\"," + expected_keys[k] + ",tail");
    std::vector<std::string> expected = records;
    // Takes the eight characters after the first comma. That comma is the one before the key,
    // because the quoted name field holds none.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find(',') + 1, 8) < b.substr(b.find(',') + 1, 8);
    });
    for (char method : {'q', 'h'}) {
        TempDir dir;
        write_file(dir.file("IN.DAT"), joined(records, "\r\n"));
        Job job;
        job.method = method;
        job.record_length = -1;
        // Start 1 is the second field, as fields count from 0. The length of 255 is the most a key
        // can state and covers the whole eight-character field.
        job.keys = {key(1, 255, 'C')};
        save_job(dir, job);
        RunResult r = run_job(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files["OUT.DAT"], joined(expected, "\r\n")) << method;
    }
}

struct Table {
    std::string header;
    std::vector<std::string> records;
};

// Splits a table into its header and whole records. It stops at a 0x1A where a record would begin,
// or when fewer bytes than a record are left. The size is tested first, so the look at the next
// byte stays within the string.
Table read_table(const std::string& bytes, size_t header_length, size_t record_length) {
    Table table{bytes.substr(0, header_length), {}};
    for (size_t at = header_length; at + record_length <= bytes.size() && bytes[at] != 0x1A; at += record_length)
        table.records.push_back(bytes.substr(at, record_length));
    return table;
}

TEST(SortInMemory, DbaseThreeTableKeepsItsHeaderAndEndMark) {
    std::string bytes = read_file(shared_data_path("dbf/dbase_03.dbf"));
    Table table = read_table(bytes, 1025, 590);
    // The sizes agree with the file: 1,025 header bytes, 14 records of 590 and one end mark make
    // 9,286. Stopping here on another count keeps the comparisons below from passing on a wrongly
    // split table.
    ASSERT_EQ(table.records.size(), 14u);
    std::vector<std::string> expected = table.records;
    // Point_ID (C, 12 bytes after the deletion flag), descending.
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return a.substr(1, 12) > b.substr(1, 12); });
    for (char method : {'q', 'h'}) {
        TempDir dir;
        write_file(dir.file("STOCK.DBF"), bytes);
        Job job;
        job.method = method;
        job.record_length = 590;
        job.keys = {key(1, 12, 'C', 1)};
        job.input = "C:STOCK.DBF";
        job.output = "C:OUT.DBF";
        job.dbase_kind = 3;
        job.dbase_header = table.header;
        save_job(dir, job);
        RunResult r = run_job(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The output is rebuilt as the header unchanged, then the sorted records, then a single
        // end mark, with nothing between records.
        EXPECT_EQ(r.files["OUT.DBF"], table.header + joined(expected, "") + "\x1A") << method;
        // The header's bytes count as consumed before the first load: 1,026 of 9,286.
        EXPECT_EQ(r.out, sorted_run_out("C:STOCK.DBF", "C:OUT.DBF", 14, " 11")) << method;
        EXPECT_EQ(r.err, sort_complete_err) << method;
    }
}

TEST(SortInMemory, DbaseTwoTableEndsAtItsEndMark) {
    // 383 bytes of stale data follow the end mark; they are not records.
    std::string bytes = read_file(shared_data_path("dbf/dbase_02.dbf"));
    Table table = read_table(bytes, 521, 127);
    ASSERT_EQ(table.records.size(), 9u);
    std::vector<std::string> expected = table.records;
    // The key below is the whole record in binary, so this plain comparison of bytes gives the
    // same order, and records that tie are identical and can't show a difference.
    std::sort(expected.begin(), expected.end());
    TempDir dir;
    write_file(dir.file("STAFF.DBF"), bytes);
    Job job;
    job.record_length = 127;
    job.keys = {key(0, 127, 'B')};
    job.input = "C:STAFF.DBF";
    job.output = "C:OUT.DBF";
    job.dbase_kind = 2;
    job.dbase_header = table.header;
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The output ends at its own end mark: 521 header bytes, 9 records of 127 and the mark make
    // 1,665 bytes, while the input goes on for another 383.
    EXPECT_EQ(r.files["OUT.DBF"], table.header + joined(expected, "") + "\x1A");
    EXPECT_EQ(r.err, sort_complete_err);
}

TEST(SortInMemory, AnEmptyInputEndsTheRunWithoutOutput) {
    TempDir dir;
    write_file(dir.file("IN.DAT"), "");
    Job job;
    job.keys = {key(0, 8, 'C')};
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 0);
    // This is all of stderr: the run ends before the line about available memory is printed, and
    // it counts as a success.
    EXPECT_EQ(r.err, "File is empty.\n");
    EXPECT_EQ(r.out, banner_text() + "sorting C:IN.DAT ===> C:OUT.DAT\n");
    EXPECT_FALSE(r.files.count("OUT.DAT"));
}

TEST(SortInMemory, AMissingInputIsReportedByTheOpen) {
    TempDir dir;
    Job job;
    job.keys = {key(0, 8, 'C')};
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 4);
    // The second line is the system's own text for a missing file. The memory line is absent, so
    // the open fails before the sort has announced its share.
    EXPECT_EQ(r.err, "Unable to open C:IN.DAT mode 32768.  Processing Terminated.\nNo such file or directory\n");
}

TEST(SortInMemory, AnOutputDriveShortOfRoomIsPromptedFor) {
    TempDir dir;
    std::string small = dir.subdir("small");
    write_file(dir.file("IN.DAT"), "b\r\na\r\n");
    Job job;
    job.keys = {key(0, 1, 'C')};
    job.output = "E:OUT.DAT";
    save_job(dir, job);
    // Drive E is given room for 3 bytes, while the two lines need 6. The "c" on standard input
    // answers the prompt and moves the output to drive C.
    RunResult r = run_job(dir, {{"MORVA_DRIVES", "E=" + small + ",3"}}, {}, "c\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.DAT"], "a\r\nb\r\n");  // drive C, the working directory
    EXPECT_EQ(r.err, roomy_memory_line +
                         "Not enough space on drive E.\nYou need 6 bytes and have only 3 bytes.\n"
                         "   \rSort Complete.\n");
    EXPECT_NE(r.out.find("Press BREAK to quit MORVA without writing the output file.: " + clear_line_text),
              std::string::npos);
    EXPECT_NE(r.out.find("written to C:OUT.DAT."), std::string::npos);
}

TEST(SortInMemory, TooSmallAMemorySettingFallsBackToTheDefaults) {
    TempDir dir;
    write_file(dir.file("IN.DAT"), "b\r\na\r\n");
    Job job;
    job.keys = {key(0, 1, 'C')};
    save_job(dir, job);
    // A share of 0 percent is refused with a message and the run goes on with the default, which
    // is why the usual 36,000,000 line follows it in stderr.
    RunResult r = run_job(dir, {}, {"-U0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.files["OUT.DAT"], "a\r\nb\r\n");
    EXPECT_EQ(r.err, "Memory setting too small, using defaults.\n" + sort_complete_err);
}

// ---------------------------------------------------------------------------------------
// Console input and output, and a site's routines.


TEST(SortConsole, ConsoleInputToAFile) {
    TempDir dir;
    Job job;
    job.keys = {key(0, 3, 'C')};
    job.input = ":X";
    save_job(dir, job);
    // Lines may end in CR LF or in LF alone, and both come out with CR LF. The empty line ends the
    // data, so "not data" does not become a record.
    RunResult r = run_job(dir, {}, {}, "pear\r\napple\nfig\n\nnot data\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.DAT"], "apple\r\nfig\r\npear\r\n");
    // The percentage stays at 0 up to the end, since typed input has no size to measure progress
    // against. That is why sorted_run_out, which ends at 100, can't be used here.
    EXPECT_EQ(r.out, banner_text() + "sorting :X ===> C:OUT.DAT\n" + console_input_notice + clear_line_text +
                         "  0% Complete. \r  0% Complete.  3 records written to C:OUT.DAT.\r" +
                         "Elapsed time (Total) N seconds.\n");
    EXPECT_EQ(r.err, sort_complete_err);
}

TEST(SortConsole, AConsoleLineLongerThanItsRoomIsTypedAgain) {
    TempDir dir;
    Job job;
    job.keys = {key(0, 1, 'C')};
    job.input = ":X";
    save_job(dir, job);
    // The 5,000 characters exceed the 4,095 allowed, so the line is dropped with a message and
    // reading goes on: "b" and "a" are the only records, and the run still succeeds.
    RunResult r = run_job(dir, {}, {}, std::string(5000, 'x') + "\nb\na\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.DAT"], "a\r\nb\r\n");
    EXPECT_EQ(r.err, roomy_memory_line + "Console record too long: at most 4095 characters.\n   \rSort Complete.\n");
}

// A line that begins with ^Z ends the data however long it is; the lines after it are
// no records, for fixed-length and line jobs alike.
TEST(SortConsole, AControlZLineEndsTheDataWhateverFollowsOnIt) {
    // The same typed lines are expected joined without separators for records of 3 bytes, and with
    // CR LF after each for a line job.
    struct Case {
        int record_length;
        std::string output;
    } cases[] = {{3, "abcxyz"}, {0, "abc\r\nxyz\r\n"}};
    for (const Case& c : cases) {
        TempDir dir;
        Job job;
        job.record_length = c.record_length;
        job.keys = {key(0, 3, 'C')};
        job.input = ":X";
        save_job(dir, job);
        // The 5,000 characters after the ^Z would break the length limit if the line were measured
        // before its first character was looked at; the missing "too long" message shows that it
        // ends the data first.
        RunResult r = run_job(dir, {}, {}, "xyz\nabc\n\x1a" + std::string(5000, 'm') + "\nqqq\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files["OUT.DAT"], c.output) << c.record_length;
        EXPECT_EQ(r.err.find("too long"), std::string::npos) << r.err;
    }
}

TEST(SortConsole, FileToConsoleOutputEndsWithTheEndMark) {
    for (int record_length : {0, 4}) {
        TempDir dir;
        write_file(dir.file("IN.DAT"), record_length ? "zzzzaaaa" : "zz\r\naa\r\n");
        Job job;
        job.record_length = record_length;
        job.keys = {key(0, 1, 'C')};
        job.output = ":X";
        save_job(dir, job);
        RunResult r = run_job(dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // On the console a line feed follows each record, fixed ones too, although a file of fixed
        // records has no separators.
        std::string records = record_length ? "aaaa\nzzzz\n" : "aa\nzz\n";
        // The end mark and "Elapsed" stay separate literals because a hex escape takes in every
        // hex digit that follows, and the E would become part of it.
        EXPECT_EQ(r.out, banner_text() + "sorting C:IN.DAT ===> :X\n" + clear_line_text +
                             "  0% Complete. \r100% Complete.  2 records " + console_output_notice + records +
                             "written to :X.\r\x1A" + "Elapsed time (Total) N seconds.\n")
            << record_length;
        EXPECT_EQ(r.err, roomy_memory_line + "   \rSort Complete.\n");
    }
}

TEST(SortConsole, DbaseTableToTheConsoleSendsItsHeaderFirst) {
    std::string bytes = read_file(shared_data_path("dbf/dbase_03.dbf"));
    Table table = read_table(bytes, 1025, 590);
    TempDir dir;
    write_file(dir.file("STOCK.DBF"), bytes);
    Job job;
    job.record_length = 590;
    job.keys = {key(1, 12, 'C')};
    job.input = "C:STOCK.DBF";
    job.output = ":X";
    job.dbase_kind = 3;
    job.dbase_header = table.header;
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    size_t header_at = r.out.find(console_output_notice);
    ASSERT_NE(header_at, std::string::npos);
    // The 1,025 header bytes and one line feed make the 1,026 compared here, starting right after
    // the notice that announces console output.
    EXPECT_EQ(r.out.substr(header_at + console_output_notice.size(), 1026), table.header + "\n");
}

#ifdef MORVA_USER_EXITS
// The dates are day/month/year, so comparing them as text would put 01/01/2021 first; the module's
// key type 'X' puts 15/06/1999 first instead. The expected text also lacks the console notice and
// the end mark that a console output has without the module.
TEST(SortUserExits, TheSampleModuleOrdersDatesAndWritesPlainLines) {
    TempDir dir;
    write_file(dir.file("IN.DAT"), "25/12/2020 christmas\r\n01/01/2021 new year\r\n15/06/1999 old\r\n02/12/2020 early\r\n");
    Job job;
    job.keys = {key(0, 10, 'X')};
    job.output = ":X";
    save_job(dir, job);
    RunResult r = run_job(dir, {{"MORVA_EXITS", MORVA_USER_EXITS}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, banner_text() + "sorting C:IN.DAT ===> :X\n" + clear_line_text +
                         "  0% Complete. \r100% Complete.  4 records " +
                         "15/06/1999 old\n02/12/2020 early\n25/12/2020 christmas\n01/01/2021 new year\n" +
                         "written to :X.\rElapsed time (Total) N seconds.\n");
}
#endif

TEST(SortUserExits, AModuleThatCannotBeLoadedEndsTheRun) {
    TempDir dir;
    // No job is saved, and none is needed: the module fails to load before even the banner is
    // printed, so the output is empty.
    RunResult r = run_job(dir, {{"MORVA_EXITS", dir.file("none.so")}});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
    // Only the start of the message is compared, because what follows the colon gives the reason
    // and depends on the system.
    EXPECT_EQ(r.err.rfind("Unable to load user exits " + dir.file("none.so") + ": ", 0), 0u) << r.err;
}

// ---------------------------------------------------------------------------------------
// Inputs larger than the sort's memory become strings on level-1 work files. The input
// lies on drive D, so the strings go to the level-1 drive C (the working directory); the
// level-2 drive E, which also takes the output, is too small, so whatever merges the
// strings stops before it can take them away.

Job string_job() {
    Job job;
    job.input = "D:IN.DAT";
    job.output = "E:OUT.DAT";
    job.level2 = 'E';
    return job;
}

// Decodes the parameter block a run left behind. The bytes are cut or padded with NULs to the
// exact block size first, so a missing or short file gives zeros, which the expectations then
// reject, and not a read past the end.
struct SavedBlock {
    SortParameters block;
    explicit SavedBlock(const std::string& bytes) {
        std::memset(&block, 0, sizeof block);
        std::string whole = bytes.substr(0, parameter_block_size);
        whole.resize(parameter_block_size, '\0');
        read_parameter_block(whole, &block);
    }
};

// Expects the job to be saved already. It puts the input on drive D, leaves drive E room for a
// single byte, and limits the sort to 1 percent of the given memory, so that 300000 leaves it
// 3,000 bytes.
RunResult run_string_job(const TempDir& dir, const std::string& memory, const std::string& input_bytes) {
    std::string input_drive = dir.subdir("d");
    write_file(input_drive + "/IN.DAT", input_bytes);
    std::string small = dir.subdir("e");
    return run_job(dir, {{"MORVA_MEMORY", memory}, {"MORVA_DRIVES", "D=" + input_drive + ";E=" + small + ",1"}},
                   {"-U1"});
}

TEST(SortStrings, FixedRecordsAreDealtToTheWorkFilesInTurn) {
    // 300,000 bytes at 1 percent: buffers of 214 records of 10 bytes, 212 taken per load.
    std::vector<std::string> records;
    // Eight digits and "ab" make records of 10 bytes. The 636 records are exactly three loads of
    // 212, so the strings come out equal in length.
    for (const std::string& k : shuffled_keys(636, 4)) records.push_back(k + "ab");
    TempDir dir;
    Job job = string_job();
    job.record_length = 10;
    job.keys = {key(0, 8, 'C')};
    save_job(dir, job);
    RunResult r = run_string_job(dir, "300000", joined(records, ""));
    EXPECT_NE(r.exit_code, 0);
    std::string chunks;
    // The percentages before and after each load: 212 of 636 records is 33, 424 is 66 and 636 is
    // 100. Each load starts from the figure the one before it reached.
    const char* percents[][2] = {{"  0", " 33"}, {" 33", " 66"}, {" 66", "100"}};
    for (int s = 0; s < 3; ++s)
        chunks += clear_line_text + percents[s][0] + "% Complete. \r" + percents[s][1] +
                  "% Complete.  212 records written to C:WKMERGE" + std::to_string(s + 1) + ".DAT.\r";
    // Only the beginning is compared, since the merge that follows the sort phase adds text of its
    // own before it stops.
    EXPECT_EQ(r.out.rfind(banner_text() + "sorting D:IN.DAT ===> E:OUT.DAT\n" + chunks + clear_line_text +
                              "636 records read.\nElapsed time (Sort)  N seconds.\n",
                          0),
              0u)
        << r.out;
    // Nine blanks come from the three loads, against three for the single load of a sort that fits
    // in memory.
    EXPECT_EQ(r.err.rfind("300000 bytes available for all tasks.  3000 bytes will be used by sort.\n   "
                          "   "
                          "   ",
                          0),
              0u)
        << r.err;

    SavedBlock saved(r.files["SORTPARM.DAT"]);
    EXPECT_EQ(saved.block.mode, 'M');
    EXPECT_EQ(saved.block.string_count, 3);
    // Entry 0 holds the total bytes of input, 636 times 10. The record counts of the strings start
    // at entry 1.
    EXPECT_EQ(saved.block.run_table[0], 6360);
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(saved.block.run_table[s], 212) << s;
    // The last load brought no records, yet the file next in turn was created.
    for (int f = 1; f <= 4; ++f) EXPECT_STREQ(saved.block.file_names[f].name(), ("C:WKMERGE" + std::to_string(f) + ".DAT").c_str());
    for (int f = 5; f <= 9; ++f) EXPECT_FALSE(saved.block.file_names[f].in_use()) << f;
    EXPECT_STREQ(saved.block.file_names[10].name(), "E");  // a level-2 file not yet created: NUL after its drive

    for (int s = 0; s < 3; ++s) {
        // Each string is a sorted copy of 212 consecutive input records, so string 2 comes from
        // records 424 to 635. The strings aren't in order among themselves; that is left to the
        // merge.
        std::vector<std::string> string(records.begin() + s * 212, records.begin() + (s + 1) * 212);
        std::sort(string.begin(), string.end());
        EXPECT_EQ(r.files["WKMERGE" + std::to_string(s + 1) + ".DAT"], joined(string, "") + "\x1A") << s;
    }
    EXPECT_EQ(r.files["WKMERGE4.DAT"], "\x1A");
    EXPECT_FALSE(r.files.count("WKMERGE5.DAT"));
}

TEST(SortStrings, LinesWrapAroundTheWorkFilesAndEveryRecordLandsInItsString) {
    std::vector<std::string> lines;
    // Eight digits and 33 characters of payload, with CR LF, make 43 bytes a line, the figure
    // expected for the longest record below.
    for (const std::string& k : shuffled_keys(2500, 5)) lines.push_back(k + " line payload of some length ....");
    TempDir dir;
    Job job = string_job();
    job.method = 'h';
    job.keys = {key(0, 8, 'C')};
    job.work_files = 2;
    save_job(dir, job);
    RunResult r = run_string_job(dir, "3000000", joined(lines, "\r\n"));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find(clear_line_text + "2500 records read.\n"), std::string::npos) << r.out;

    SavedBlock saved(r.files["SORTPARM.DAT"]);
    const SortParameters& b = saved.block;
    EXPECT_EQ(b.mode, 'M');
    ASSERT_GE(b.string_count, 3);  // more strings than work files
    EXPECT_EQ(b.run_table[0], (int32_t)(2500 * 43));
    EXPECT_EQ(b.max_record_length, 43);
    // File f holds strings f, f + 2, ... back to back, then one 0x1A.
    std::map<int, std::string> expected_files;
    size_t next = 0;
    for (int s = 0; s < b.string_count; ++s) {
        // The number of lines in a load depends on how the buffers fall, so it is taken from the
        // saved run table and not fixed here. The check on next after the loop makes sure that the
        // counts add up to all 2,500 lines.
        int32_t count = b.run_table[s + 1];
        ASSERT_GT(count, 0);
        std::vector<std::string> string(lines.begin() + (std::ptrdiff_t)next, lines.begin() + (std::ptrdiff_t)(next + (size_t)count));
        next += (size_t)count;
        std::sort(string.begin(), string.end());
        // With two work files the strings alternate: 0 goes to file 1, 1 to file 2, and 2 is
        // appended to file 1 again. The single end mark is added later, when the files are
        // compared.
        expected_files[s % 2 + 1] += joined(string, "\r\n");
    }
    EXPECT_EQ(next, lines.size());
    for (auto& [f, bytes] : expected_files) EXPECT_EQ(r.files["WKMERGE" + std::to_string(f) + ".DAT"], bytes + "\x1A") << f;
}

// Lines shorter than the plan's 8 bytes fill the pointer table of a whole-file plan
// before its buffer: such an input becomes several small strings, and their merge takes
// the buffers its own probe finds rather than the sort's few bytes.
TEST(SortStrings, ATinyFileOfShortLinesSortsThroughAMerge) {
    std::vector<std::string> lines;
    // Since 7919 and 900 share no factor, the 300 values are distinct, such as 100, then 819. All
    // have three digits, so text order is numeric order, and each line is only 5 bytes with its CR
    // LF.
    for (int k = 0; k < 300; ++k) lines.push_back(std::to_string(100 + (k * 7919) % 900));
    TempDir dir;
    write_file(dir.file("IN.DAT"), joined(lines, "\r\n"));
    Job job;
    job.keys = {key(0, 3, 'C')};
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(r.files["OUT.DAT"], joined(lines, "\r\n"));
    EXPECT_NE(r.out.find("End Merge.  300 records written."), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Insufficient"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------
// Refusals and warnings.

TEST(SortRefusals, ALineLongerThanABufferWritesNoOutput) {
    TempDir dir;
    Job job = string_job();
    // Sends the output to drive C so that the missing file is due to the long line and not to the
    // lack of room on drive E.
    job.output = "C:OUT.DAT";
    job.keys = {key(0, 1, 'C')};
    save_job(dir, job);
    RunResult r = run_string_job(dir, "3000000", "a\r\nb\r\n" + std::string(2000, 'x') + "\r\nc\r\n" +
                                                      std::string(40000, 'y') + "\r\n");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "3000000 bytes available for all tasks.  30000 bytes will be used by sort.\n"
                     "Record too long: a line of more than 1250 bytes after record 2.\n");
    EXPECT_FALSE(r.files.count("OUT.DAT"));
}

TEST(SortRefusals, BytesAfterTheLastLineEndAreReported) {
    TempDir dir;
    // Two complete lines and four bytes without a line end. The four are left out of the output
    // and counted in the warning.
    write_file(dir.file("IN.DAT"), "b\r\na\r\ntail");
    Job job;
    job.keys = {key(0, 1, 'C')};
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 4);  // the output is written, and the bytes left out fail the run
    EXPECT_EQ(r.files["OUT.DAT"], "a\r\nb\r\n");
    EXPECT_EQ(r.err, roomy_memory_line + "Warning: 4 bytes after the last line end were not sorted.\n" +
                         "   \rSort Complete.\n");
}

TEST(SortRefusals, APartialFixedRecordIsReported) {
    TempDir dir;
    // Eight bytes hold two records of 3, and the remaining "cc" is what the warning counts.
    write_file(dir.file("IN.DAT"), "bbbaaacc");
    Job job;
    job.record_length = 3;
    job.keys = {key(0, 1, 'C')};
    save_job(dir, job);
    RunResult r = run_job(dir);
    EXPECT_EQ(r.exit_code, 4);  // the output is written, and the bytes left out fail the run
    EXPECT_EQ(r.files["OUT.DAT"], "aaabbb");
    EXPECT_EQ(r.err, roomy_memory_line + "Warning: 2 bytes after the last whole record were not sorted.\n" +
                         "   \rSort Complete.\n");
}

// The first string would be written over the input while it is still being read.
TEST(SortRefusals, AnInputNamedLikeAWorkFileIsKept) {
    const char* const names[] = {"C:WKMERGE1.DAT", "C:WKMERGEA.DAT"};
    for (const char* name : names) {
        TempDir dir;
        const std::string input = joined(shuffled_keys(3000, 5), "\r\n");
        // Adding 2 to the name skips the "C:", as drive C is the working directory.
        write_file(dir.file(name + 2), input);
        Job job;
        job.input = name;
        job.keys = {key(0, 8, 'C')};
        save_job(dir, job);
        RunResult r = run_job(dir, {{"MORVA_MEMORY", "3000000"}}, {"-U1"});
        EXPECT_EQ(r.exit_code, 4) << name;
        EXPECT_EQ(r.err, "3000000 bytes available for all tasks.  30000 bytes will be used by sort.\n" +
                             std::string(name) +
                             " is the input and also a work file of the sort; give the input another name.\n")
            << name;
        // The refusal has to come before any work file is created, or the input would no longer
        // hold its original bytes.
        EXPECT_EQ(r.files[name + 2], input) << name;
        EXPECT_EQ(r.files.count("OUT.DAT"), 0u) << name;
    }
}

// The run table holds 1,023 strings: an input that would need more makes its chunks larger,
// whether its records are fixed (no record spans two loads), lines (the unfinished line of a
// load moves into the larger store) or console records (no size to foresee them by).
TEST(SortStrings, AnInputOfMoreThan1023StringsMakesItsChunksLarger) {
    struct GrowthCase {
        const char* label;
        int record_length;
        bool console;
        int records;
    };
    // 300,000 bytes at 1 percent: 212 fixed records, about 190 lines, 213 console records a
    // chunk at first.
    const GrowthCase cases[] = {
        {"fixed records", 10, false, 1023 * 212 + 1},
        {"lines", 0, false, 1023 * 200},
        {"console records", 10, true, 1023 * 213 + 1},
    };
    for (const GrowthCase& c : cases) {
        std::vector<std::string> records;
        for (int k = 0; k < c.records; ++k) {
            char text[16];
            // The multiplier is a prime that divides none of the three record counts, so the keys
            // are each number from 0 up to the count once, in scattered order: 0, 7919, 15838 and
            // so on. The product is formed in 64 bits before the remainder is taken.
            std::snprintf(text, sizeof text, "%08d", (int)(((int64_t)k * 7919) % c.records));
            records.push_back(std::string(text) + (c.record_length > 0 ? "ab" : "\r\n"));
        }
        TempDir dir;
        Job job;
        job.record_length = c.record_length;
        job.keys = {key(0, 8, 'C')};
        if (c.console) job.input = ":X";
        save_job(dir, job);
        std::string typed;
        if (c.console) {
            // Each record is typed as a line of its own, and an empty line then ends the data.
            typed = joined(records, "\n") + "\n\n";
        } else {
            write_file(dir.file("IN.DAT"), joined(records, ""));
        }
        RunResult r = run_job(dir, {{"MORVA_MEMORY", "300000"}}, {"-U1"}, typed);
        EXPECT_EQ(r.exit_code, 0) << c.label << r.err;
        std::sort(records.begin(), records.end());
        // Compared inside EXPECT_TRUE so that a failure prints the label and not two texts of
        // about two million bytes.
        EXPECT_TRUE(r.files["OUT.DAT"] == joined(records, "")) << c.label;
        EXPECT_NE(r.out.find(std::to_string(c.records) + " records read.\n"), std::string::npos) << c.label;
        // The first pass merges fewer strings than the table holds.
        size_t at = r.out.find("Pass 1.  Merging ");
        ASSERT_NE(at, std::string::npos) << c.label;
        // The offset of 17 is the length of "Pass 1.  Merging ", so the conversion starts at the
        // number and stops at the first character that is no digit.
        int strings = std::atoi(r.out.c_str() + at + 17);
        EXPECT_GT(strings, 9) << c.label;
        EXPECT_LE(strings, 1023) << c.label;
    }
}

}  // namespace
