// Merge passes: the plan of a pass, whole runs of passes over hand-made work files (the
// pass lines, the output, the work files removed, the checkpoint left behind), and a
// damaged string table.
#include "platform/process.h"
#include "merge/merge_passes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_pool.h"
#include "control/run_driver.h"
#include "disk/string_starts.h"
#include "fault_injection.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/merge_passes.h"
#include "merge/side_merges.h"
#include "platform/threads.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(PassPlan, FilesGroupsAndTotals) {
    std::vector<int32_t> table(1025, 7);
    struct Case {
        int strings;
        int work_file_count;
        int files;
        int groups;
    } cases[] = {
        {82, 9, 9, 10}, {10, 9, 9, 2}, {2, 9, 2, 1}, {9, 9, 9, 1}, {1, 9, 1, 1}, {5, 5, 5, 1}, {100, 8, 8, 13},
    };
    for (const Case& c : cases) {
        PassPlan plan = plan_pass(c.strings, c.work_file_count, table.data());
        EXPECT_EQ(plan.files, c.files) << c.strings;
        EXPECT_EQ(plan.groups, c.groups) << c.strings;
        EXPECT_EQ(plan.total, 7 * c.strings) << c.strings;
    }
}

TEST(PassPlan, OnlyLeadingStringsWithRecordsCountAsFiles) {
    std::vector<int32_t> table(1025, 3);
    table[3] = 0;
    EXPECT_EQ(plan_pass(6, 9, table.data()).files, 2);
    table[1] = 0;
    PassPlan none = plan_pass(6, 9, table.data());
    EXPECT_EQ(none.files, 0);
    EXPECT_EQ(none.groups, 0);
}

TEST(PassPlan, TheTotalCountsBeyond32Bits) {
    std::vector<int32_t> table(1025, uncounted_mark);
    EXPECT_EQ(plan_pass(5, 5, table.data()).total, 5 * (int64_t)uncounted_mark);
    table[1] = INT32_MAX;
    table[2] = 2;
    EXPECT_EQ(plan_pass(2, 9, table.data()).total, (int64_t)INT32_MAX + 2);
}

// Puts each level-1 work file's strings on disk, closed by the end mark as the sort phase
// closes them, and marks the names the strings use (the others empty).
void write_level_one_files(Job& job, TempDir& dir, const std::vector<std::string>& files, int strings) {
    for (int f = 0; f < 9; ++f) {
        if (f < strings) {
            job.params.file_names[f + 1].mark_created();
            write_file(dir.file(std::string("WKMERGE") + char('1' + f) + ".DAT"), files[(size_t)f] + "\x1A");
        } else {
            job.params.file_names[f + 1].clear_drive();
        }
    }
    job.params.string_count = (int16_t)strings;
}

// A sort job whose strings already lie on level-1 work files in the temporary directory.
class MergePassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        job.params = SortParameters{};
        job.params.method = 's';
        job.params.mode = 'M';
        job.params.record_length = 0;
        job.params.key_count = 2;
        job.params.key_table[0] = KeyField{0, 0, -1, 30, 'C', {0, 0}};  // the whole record: no ties
        job.params.work_file_count = 9;
        job.params.level1_drive = 'C';
        job.params.level2_drive = 'C';
        job.params.input_level = 1;
        job.params.input_drive = 'C';
        job.params.hard_disk_mode = 1;
        job.params.end_mark = 26;
        std::strcpy(job.params.input_name, "C:IN.DAT");
        std::strcpy(job.params.output_name, "C:OUT.DAT");
        build_work_file_names(job);
    }
    void TearDown() override { job.params = SortParameters{}; }

    // Deals `strings` sorted strings of records with six-digit keys over the level-1 files as
    // the sort phase does; returns every record in key order.
    std::string make_strings(int strings) {
        std::vector<std::string> files(9);
        std::vector<std::string> all;
        unsigned seed = 12345;
        for (int s = 0; s < strings; ++s) {
            int count = 1 + s % 4;
            std::vector<std::string> string_records;
            for (int r = 0; r < count; ++r) {
                seed = seed * 1103515245u + 12345u;
                char key[16];
                std::snprintf(key, sizeof key, "%06u", (seed >> 8) % 1000000u);
                std::string record = std::string(key) + " s" + std::to_string(s) + " r" + std::to_string(r);
                string_records.push_back(record);
                all.push_back(record);
            }
            std::sort(string_records.begin(), string_records.end());
            if (s == 0) open_string_starts(&job.string_starts, 9);
            note_string_start(&job.string_starts, s + 1, (int64_t)files[(size_t)(s % 9)].size());
            true_starts.resize((size_t)s + 2);
            true_starts[(size_t)s + 1] = (int64_t)files[(size_t)(s % 9)].size();
            for (const std::string& r : string_records) files[(size_t)(s % 9)] += r + "\r\n";
            job.params.run_table[s + 1] = count;
        }
        write_level_one_files(job, dir, files, strings);
        close_string_starts(&job.string_starts, strings);
        std::sort(all.begin(), all.end());
        std::string sorted;
        for (const std::string& r : all) sorted += r + "\r\n";
        return sorted;
    }

    // Runs merge_passes in a child working in the temporary directory, with the fault if
    // given and with MORVA_THREADS set to threads.
    RunResult run_passes(const std::string& input = "", const Fault* fault = nullptr, const char* threads = "1") {
        struct Context {
            std::string dir;
            const Fault* fault;
            const char* threads;
            Job* job;
        } context{dir.path(), fault, threads, &job};
        return run_in_child(
            input,
            [](void* p) {
                auto* c = static_cast<Context*>(p);
                if (chdir(c->dir.c_str()) != 0) return;
                setenv("MORVA_THREADS", c->threads, 1);
                read_worker_threads();
                if (c->fault != nullptr) install_fault(*c->fault);
                Job& run = *c->job;
                const Comparator comparator(run.params);
                unsigned char* current[merge_input_limit] = {};
                Status merged = merge_passes(run, comparator, test_pool(), current, nullptr);
                if (merged.stopped()) stop_run(merged);
            },
            &context);
    }
    SortParameters saved_block() const {
        SortParameters block{};
        std::string bytes = read_file(dir.file("SORTPARM.DAT"));
        EXPECT_EQ(bytes.size(), sizeof block);
        if (bytes.size() == sizeof block) std::memcpy(&block, bytes.data(), sizeof block);
        return block;
    }
    // The pass lines of standard output (each "Pass" line up to its line end).
    static std::vector<std::string> pass_lines(const std::string& out) {
        std::vector<std::string> found;
        for (size_t at = out.find("Pass "); at != std::string::npos; at = out.find("Pass ", at + 1))
            found.push_back(out.substr(at, out.find('\n', at) - at + 1));
        return found;
    }
    TempDir dir;
    Job job;
    std::vector<int64_t> true_starts;  // where make_strings put each string, by number
};

TEST_F(MergePassesTest, EightyTwoStringsOnNineFilesTakeThreePasses) {
    std::string sorted = make_strings(82);
    int32_t total = 0;
    for (int s = 1; s <= 82; ++s) total += job.params.run_table[s];
    RunResult r = run_passes();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string n = std::to_string(total);
    EXPECT_EQ(pass_lines(r.out), (std::vector<std::string>{
                                     "Pass 1.  Merging 82  strings, " + n + " records to 10 files.\n",
                                     "Pass 2.  Merging 10  strings, " + n + " records to 2 files.\n",
                                     "Pass 3.  Merging 2  strings, " + n + " records to 1 files.\n",
                                 }));
    EXPECT_NE(r.out.find("End Merge.  " + n + " records written." + std::string(31, ' ') + "\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("OUT.DAT")), sorted);
    RunResult listing = run_program(dir, {"/bin/ls"}, RunOptions());
    EXPECT_EQ(listing.out, "OUT.DAT\nSORTPARM.DAT\n");  // every work file is gone
    // The last block marks the merge done, before the last inputs went.
    SortParameters done = saved_block();
    EXPECT_EQ(done.job_state, job_state_merged);
    EXPECT_EQ(done.pass_number, 3);
    EXPECT_EQ(done.string_count, 1);
    EXPECT_EQ(done.run_table[1], total);

    // The block as the last pass started (a run stopped before the block that marks the
    // merge done): a resumed run repeats pass 3. Checkpoints: before pass 1, after each pass.
    make_strings(82);
    Fault before_last_block{FaultOperation::rename, 4, FaultAction::die_before};
    EXPECT_EQ(run_passes("", &before_last_block).exit_code, 128 + 9);
    SortParameters block = saved_block();
    EXPECT_EQ(block.job_state, 0);
    EXPECT_EQ(block.pass_number, 2);
    EXPECT_EQ(block.string_count, 2);
    EXPECT_EQ(block.input_level, 1);
    EXPECT_EQ(block.mode, 'M');
}

// A string's count is 32-bit in the block: a pass that is not final does not merge strings
// into one of more records, and stops before it writes or removes anything.
TEST_F(MergePassesTest, APassThatIsNotFinalRefusesAStringBeyond32BitRecords) {
    make_strings(10);
    job.params.run_table[1] = INT32_MAX;
    RunResult r = run_passes();
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "Too many records: a merged string would hold more than 2147483647 records.\n");
    EXPECT_FALSE(file_exists(dir.file("WKMERGEA.DAT")));
    EXPECT_TRUE(file_exists(dir.file("WKMERGE1.DAT")));
}

TEST_F(MergePassesTest, TenStringsOnNineFilesTakeTwoPasses) {
    std::string sorted = make_strings(10);
    RunResult r = run_passes();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = pass_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 27), "Pass 1.  Merging 10  string");
    EXPECT_NE(lines[0].find(" to 2 files.\n"), std::string::npos);
    EXPECT_NE(lines[1].find("Pass 2.  Merging 2  strings, "), std::string::npos);
    EXPECT_EQ(read_file(dir.file("OUT.DAT")), sorted);
    make_strings(10);
    Fault before_last_block{FaultOperation::rename, 3, FaultAction::die_before};
    EXPECT_EQ(run_passes("", &before_last_block).exit_code, 128 + 9);
    SortParameters block = saved_block();
    EXPECT_EQ(block.pass_number, 1);
    EXPECT_EQ(block.input_level, 10);
    // Group 0 merged strings 0-8, group 1 string 9 alone.
    int32_t first_nine = 0;
    for (int s = 1; s <= 9; ++s) first_nine += job.params.run_table[s];
    EXPECT_EQ(block.run_table[1], first_nine);
    EXPECT_EQ(block.run_table[2], job.params.run_table[10]);
}

TEST_F(MergePassesTest, FewStringsAreMergedStraightToTheOutput) {
    std::string sorted = make_strings(4);
    RunResult r = run_passes();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(pass_lines(r.out).size(), 1u);
    EXPECT_EQ(read_file(dir.file("OUT.DAT")), sorted);
}

TEST_F(MergePassesTest, AFirstStringWithoutRecordsIsAMergeLogicError) {
    make_strings(12);
    job.params.run_table[1] = 0;
    RunResult r = run_passes();
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "Merge Logic Error.\n");
    for (char digit = '1'; digit <= '9'; ++digit)
        EXPECT_TRUE(file_exists(dir.file(std::string("WKMERGE") + digit + ".DAT"))) << digit;
    EXPECT_FALSE(file_exists(dir.file("OUT.DAT")));
}

// Counts that do not match the work files: a file that ends before its string's count is
// used, or that holds records after its last string, stop the pass before it removes
// anything, in the first pass and in the final one.
TEST_F(MergePassesTest, CountsThatDoNotMatchTheWorkFilesStopThePass) {
    struct Case {
        const char* what;
        int strings;
        int string;  // the string whose count is changed
        int change;
    } cases[] = {
        {"a string one record longer: its file ends early", 12, 12, +1},
        {"a string one record longer: it takes the next string's first", 12, 3, +1},
        {"the last string of a file one record shorter", 12, 11, -1},
        {"a final pass over a file with a record left", 4, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        make_strings(c.strings);
        job.params.run_table[c.string] += c.change;
        RunResult r = run_passes();
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.err, "Merge Logic Error.\n");
        for (int f = 0; f < 9 && f < c.strings; ++f)
            EXPECT_TRUE(file_exists(dir.file(std::string("WKMERGE") + char('1' + f) + ".DAT"))) << f;
        EXPECT_EQ(saved_block().pass_number, 0);  // -R repeats the pass
    }
}

// With several threads the groups of a pass that is not final are merged side by side
// from where this run noted its strings begin; whatever happens, the console, the files
// and the block are those of one thread merging group after group.
TEST_F(MergePassesTest, GroupsMergedSideBySideLeaveWhatOneThreadLeaves) {
    struct Case {
        const char* what;
        int strings;
        int string;      // the string whose count is changed (0: none)
        int change;
        int wrong_start; // a string whose noted start is wrong (0: none)
        bool unknown;    // the starts are not known (a resumed run)
    } cases[] = {
        {"82 strings: waves of groups, the last ones appending to files", 82, 0, 0, 0, false},
        {"20 strings: the last group short of files", 20, 0, 0, 0, false},
        {"a wrong start: the pass goes on from its group", 82, 0, 0, 21, false},
        {"a wrong start in the first group", 82, 0, 0, 3, false},
        {"a wrong start beside a group that appends to a file", 82, 0, 0, 75, false},
        {"starts not known", 82, 0, 0, 0, true},
        {"a string one record longer: its file ends early", 30, 30, +1, 0, false},
        {"a string one record longer: it takes the next string's first", 30, 3, +1, 0, false},
        {"a string one record shorter", 30, 12, -1, 0, false},
        {"the last string of a file one record shorter", 30, 25, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult results[2];
        std::vector<std::string> files[2];
        for (int run = 0; run < 2; ++run) {
            SetUp();
            make_strings(c.strings);
            if (c.string > 0) job.params.run_table[c.string] += c.change;
            if (c.wrong_start > 0) job.string_starts.offsets[c.wrong_start] += 18;
            if (c.unknown) job.string_starts.known = false;
            results[run] = run_passes("", nullptr, run == 0 ? "1" : "4");
            RunResult listing = run_program(dir, {"/bin/ls"}, RunOptions());
            files[run].push_back(listing.out);
            for (const char* name : {"OUT.DAT", "SORTPARM.DAT", "WKMERGEA.DAT", "WKMERGEB.DAT", "WKMERGE1.DAT"})
                files[run].push_back(file_exists(dir.file(name)) ? read_file(dir.file(name)) : "(none)");
        }
        EXPECT_EQ(results[1].exit_code, results[0].exit_code);
        EXPECT_EQ(results[1].out, results[0].out);
        EXPECT_EQ(results[1].err, results[0].err);
        EXPECT_TRUE(files[1] == files[0]);
        if (c.string == 0) {
            EXPECT_EQ(results[0].exit_code, 0) << results[0].err;
        } else {
            EXPECT_EQ(results[0].err, "Merge Logic Error.\n");
        }
    }
    SetUp();
}

// merge_side_groups itself: how many groups it merges, and where it leaves each input.
TEST_F(MergePassesTest, SideGroupsStopAtTheFirstGroupNotWhereTheTableSays) {
    struct Case {
        const char* what;
        const char* threads;
        int wrong_start;  // 0: none
        bool unknown;
        int merged;       // groups merge_side_groups merges of the first pass's ten
    } cases[] = {
        {"every group", "4", 0, false, 10},
        {"up to the group of the wrong start", "4", 40, false, 4},
        {"none when the first group's start is wrong", "3", 5, false, 0},
        {"none on one thread", "1", 0, false, 0},
        {"none when the starts are not known", "4", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        make_strings(82);
        if (c.wrong_start > 0) job.string_starts.offsets[c.wrong_start] += 18;
        if (c.unknown) job.string_starts.known = false;
        struct Context {
            std::string dir;
            const char* threads;
            Job* job;
        } context{dir.path(), c.threads, &job};
        RunResult r = run_in_child(
            "",
            [](void* p) {
                auto* given = static_cast<Context*>(p);
                if (chdir(given->dir.c_str()) != 0) return;
                setenv("MORVA_THREADS", given->threads, 1);
                read_worker_threads();
                Job& run = *given->job;
                const Comparator comparator(run.params);
                StringStarts next;
                open_string_starts(&next, 9);
                int64_t positions[merge_input_limit];
                MergePass pass;
                int merged = value_or_stop_run(
                    merge_side_groups(run, comparator, pass, {9, 82, 10, 1, 10, test_pool()}, positions, &next));
                std::printf("[%d", merged);
                for (int k = 0; k < 9; ++k) std::printf(" %lld", (long long)positions[k]);
                std::printf(" %d]", next.strings);
            },
            &context);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string expected = "[" + std::to_string(c.merged);
        // Where the strings of the first group not merged begin (all at their ends after the last).
        for (int k = 0; k < 9; ++k) {
            int string = c.merged * 9 + k + 1;
            expected += " " + std::to_string(string <= 82 ? true_starts[(size_t)string] : -1);
        }
        expected += " " + std::to_string(c.merged) + "]";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out << "\n" << expected;
    }
    SetUp();
}

// Strings of lines whose two-digit keys tie often, dealt over the level-1 files; each
// string is in key order, equal keys in the order they were made.
void make_tied_strings(Job& job, TempDir& dir, int strings, int per_string, bool lf) {
    std::vector<std::string> files(9);
    unsigned seed = 777;
    const char* line_end = lf ? "\n" : "\r\n";
    for (int s = 0; s < strings; ++s) {
        std::vector<std::string> records;
        for (int r = 0; r < per_string + s * 37; ++r) {
            seed = seed * 1103515245u + 12345u;
            char record[48];
            std::snprintf(record, sizeof record, "%02u s%d r%d %.*s", (seed >> 8) % 100u, s, r, (int)(seed >> 28),
                          "padding..........");
            records.push_back(record);
        }
        std::stable_sort(records.begin(), records.end(),
                         [](const std::string& a, const std::string& b) { return a.compare(0, 2, b, 0, 2) < 0; });
        for (const std::string& r : records) files[(size_t)(s % 9)] += r + line_end;
        job.params.run_table[s + 1] = (int32_t)records.size();
    }
    write_level_one_files(job, dir, files, strings);
    job.params.max_record_length = 48;
    job.params.key_table[0] = KeyField{0, 0, -1, 2, 'C', {0, 0}};
    if (lf) job.params.options |= option_lf_lines;
}

// The final pass in key ranges: equal keys of several inputs meet at the splitters, and the
// output, the console and the block are still those of one thread.
TEST_F(MergePassesTest, TheFinalPassInKeyRangesLeavesWhatOneThreadLeaves) {
    struct Case {
        const char* what;
        int strings;
        int per_string;
        bool lf;
        bool descending;
        int string;  // the string whose count is changed (0: none)
        int change;
    } cases[] = {
        {"four strings of CR LF lines", 4, 9000, false, false, 0, 0},
        {"nine strings of LF lines, descending", 9, 4000, true, true, 0, 0},
        {"two strings after a pass of groups", 12, 3000, false, false, 0, 0},
        {"a string one record longer than its file", 4, 9000, false, false, 2, +1},
        {"a string one record shorter than its file", 4, 9000, false, false, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult results[3];
        std::string outputs[3];
        const char* threads[3] = {"1", "4", "16"};
        for (int run = 0; run < 3; ++run) {
            SetUp();
            make_tied_strings(job, dir, c.strings, c.per_string, c.lf);
            if (c.descending) job.params.key_table[0].sequence = 1;
            if (c.string > 0) job.params.run_table[c.string] += c.change;
            results[run] = run_passes("", nullptr, threads[run]);
            outputs[run] = file_exists(dir.file("OUT.DAT")) ? read_file(dir.file("OUT.DAT")) : "(none)";
            outputs[run] += "|" + read_file(dir.file("SORTPARM.DAT"));
        }
        for (int run = 1; run < 3; ++run) {
            EXPECT_EQ(results[run].exit_code, results[0].exit_code) << threads[run];
            EXPECT_EQ(results[run].out, results[0].out) << threads[run];
            EXPECT_EQ(results[run].err, results[0].err) << threads[run];
            EXPECT_TRUE(outputs[run] == outputs[0]) << threads[run];
        }
        if (c.string == 0) {
            EXPECT_EQ(results[0].exit_code, 0) << results[0].err;
        } else {
            EXPECT_EQ(results[0].err, "Merge Logic Error.\n");
        }
    }
    SetUp();
}

}  // namespace
