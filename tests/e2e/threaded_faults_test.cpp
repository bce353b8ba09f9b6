// Faults on several threads: jobs large enough that their chunks are written in batches by
// the gatherers, their merge passes read ahead and frame lines in the blocks read, merge
// groups side by side (over several waves, so that a group that is not taken has its
// appended output cut back) and the final pass in key ranges, are given failing opens,
// reads, writes, short writes, closes, syncs, renames and removals, and are killed at
// reads, writes and renames, at calls spread over all the run makes. A run either ends
// with exit code 0 and the bytes of one thread, or with one of the messages one thread
// gives and exit code 4 (or dies as planned); resumed with -R (or, before its first
// checkpoint, run again) until it ends, it gives the output of an uninterrupted run byte
// for byte and leaves no work file behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Lines whose first two characters come from four letters (keys of two characters tie
// often), then up to `longest` letters.
std::vector<std::string> tied_lines(int count, unsigned seed, int longest) {
    Random random(seed);
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        std::string line;
        for (int c = 0; c < 2; ++c) line += (char)('a' + random.next(4));
        const int rest = (int)random.next((unsigned)longest + 1);
        for (int c = 0; c < rest; ++c) line += random.letter();
        lines.push_back(line);
    }
    return lines;
}

bool by_first_two(const std::string& a, const std::string& b) { return a.compare(0, 2, b, 0, 2) < 0; }


bool by_first_byte(const std::string& a, const std::string& b) { return a[0] < b[0]; }

std::string concatenated(const std::vector<std::string>& records) {
    std::string all;
    for (const std::string& record : records) all += record;
    return all;
}

// The first of each run of equal keys, the runs in key order.
template <typename Less>
std::vector<std::string> first_of_each_key(std::vector<std::string> records, Less less) {
    std::stable_sort(records.begin(), records.end(), less);
    std::vector<std::string> kept;
    for (const std::string& record : records)
        if (kept.empty() || less(kept.back(), record)) kept.push_back(record);
    return kept;
}

struct Job {
    std::string name;
    Files inputs;
    std::vector<std::string> args;  // the flags first (-U1), then the replies
    std::string memory;   // MORVA_MEMORY, "" for the machine's
    std::string threads;  // MORVA_THREADS of the faulty runs
    std::string output;
    std::string expected;  // the output, where the test knows it ("" where one thread's run decides)
    int samples = 4;       // stop points of each read and write fault; the other operations get two
};

const std::vector<std::string> line_key{"V", "1", "2", "C", "A", "0"};
const std::vector<std::string> record_key{"F", "100", "1", "1", "C", "A", "0"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Job make_job(const std::string& name) {
    if (name == "in_memory_lines") {
        // Over 16,384 lines in one chunk: written in batches by the gatherers.
        return {name, {{"IN.TXT", joined(tied_lines(40000, 7, 60))}},
                with({"Q", "C", "C", "IN.TXT", "OUT.TXT"}, line_key), "", "4", "OUT.TXT", ""};
    }
    if (name == "in_memory_unique_records") {
        // Keys of four bytes, the first of four values: most records keep their own, and
        // over 16,384 remain after the repeats are cut, to be written in batches.
        std::vector<std::string> records = tied_records(30000, 3);
        Random random(5);
        for (std::string& record : records)
            for (int c = 1; c < 4; ++c) record[(size_t)c] = (char)('a' + random.next(26));
        auto less = [](const std::string& a, const std::string& b) { return a.compare(0, 4, b, 0, 4) < 0; };
        return {name, {{"IN.DAT", concatenated(records)}},
                {"--unique", "H", "C", "C", "IN.DAT", "OUT.DAT", "F", "100", "1", "4", "C", "A", "0"}, "", "8",
                "OUT.DAT", concatenated(first_of_each_key(records, less))};
    }
    if (name == "sort_lines_in_passes") {
        // Small chunks and strings: pass 1 merges 200 strings into 23 side by side in three
        // waves of eight threads (the later groups append to the files of the first), pass 2
        // merges 23 into 3 in one wave, the final pass merges in key ranges. Stopped at twice
        // the points, so that the waves after the first, behind the strings, get their share.
        return {name, {{"IN.TXT", joined(tied_lines(100000, 8, 60))}},
                with({"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT"}, line_key), "2000000", "8", "OUT.TXT", "", 8};
    }
    if (name == "sort_unique_lines_in_large_chunks") {
        // Lines ended by LF alone, in chunks of over 16,384 written in batches into their
        // strings; pass 1 merges two groups side by side; the final pass of a unique job
        // reads ahead and frames the lines in the blocks read.
        std::vector<std::string> lines = tied_lines(200000, 9, 20);
        auto lf_joined = [](const std::vector<std::string>& list) {
            std::string all;
            for (const std::string& line : list) all += line + "\n";
            return all;
        };
        return {name, {{"IN.TXT", lf_joined(lines)}},
                with({"-U6", "--unique", "S", "C", "C", "IN.TXT", "OUT.TXT"}, {"V", "1", "8", "C", "A", "0"}),
                "6000000", "4", "OUT.TXT",
                lf_joined(first_of_each_key(lines, [](const std::string& a, const std::string& b) {
                    return a.compare(0, 8, b, 0, 8) < 0;
                }))};
    }
    if (name == "sort_stable_records_in_passes") {
        std::vector<std::string> records = tied_records(40000, 5);
        std::vector<std::string> sorted = records;
        std::stable_sort(sorted.begin(), sorted.end(), by_first_byte);
        return {name, {{"IN.DAT", concatenated(records)}},
                with({"-U1", "--stable", "S", "C", "C", "IN.DAT", "OUT.DAT"}, record_key), "4500000", "8", "OUT.DAT",
                concatenated(sorted)};
    }
    Files lines, records;
    std::vector<std::string> all_lines, all_records;
    for (int f = 1; f <= 3; ++f) {
        std::vector<std::string> file = tied_lines(25000 + 5000 * f, 10u + (unsigned)f, 60);
        std::stable_sort(file.begin(), file.end(), by_first_two);
        lines.emplace_back("M" + std::to_string(f) + ".TXT", joined(file));
        all_lines.insert(all_lines.end(), file.begin(), file.end());
        std::vector<std::string> chunk = tied_records(7000 + 1000 * f, 20u + (unsigned)f);
        std::stable_sort(chunk.begin(), chunk.end(), by_first_byte);
        records.emplace_back("F" + std::to_string(f) + ".DAT", concatenated(chunk));
        all_records.insert(all_records.end(), chunk.begin(), chunk.end());
    }
    if (name == "merge_lines") {
        // Merged in key ranges; the output, of the user's files, is read back for its order.
        std::stable_sort(all_lines.begin(), all_lines.end(), by_first_two);
        return {name, lines, with({"M", "3", "M1.TXT", "M2.TXT", "M3.TXT", "OUT.TXT"}, line_key), "", "8",
                "OUT.TXT", joined(all_lines)};
    }
    if (name == "merge_unique_lines") {
        // No key ranges for a unique job: the lines are framed in the blocks read ahead.
        return {name, lines, with({"--unique", "M", "3", "M1.TXT", "M2.TXT", "M3.TXT", "OUT.TXT"}, line_key), "",
                "4", "OUT.TXT", joined(first_of_each_key(all_lines, by_first_two))};
    }
    if (name == "merge_unique_long_lines") {
        // Lines of up to 100,000 bytes: a line cut by a block's end is often longer than the
        // room in front of the next block, and goes through the channel's own buffer.
        Files long_lines;
        std::vector<std::string> all;
        auto by_key = [](const std::string& a, const std::string& b) { return a.compare(0, 8, b, 0, 8) < 0; };
        for (int f = 1; f <= 2; ++f) {
            std::vector<std::string> file = tied_lines(40 - 10 * f, 40u + (unsigned)f, 100000);
            std::stable_sort(file.begin(), file.end(), by_key);
            long_lines.emplace_back("L" + std::to_string(f) + ".TXT", joined(file));
            all.insert(all.end(), file.begin(), file.end());
        }
        return {name, long_lines,
                {"--unique", "M", "2", "L1.TXT", "L2.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}, "", "4",
                "OUT.TXT", joined(first_of_each_key(all, by_key))};
    }
    // merge_records
    std::stable_sort(all_records.begin(), all_records.end(), by_first_byte);
    return {name, records, with({"M", "3", "F1.DAT", "F2.DAT", "F3.DAT", "OUT.DAT"}, record_key), "", "4",
            "OUT.DAT", concatenated(all_records)};
}

const char* const job_names[] = {"in_memory_lines",
                                 "in_memory_unique_records",
                                 "sort_lines_in_passes",
                                 "sort_unique_lines_in_large_chunks",
                                 "sort_stable_records_in_passes",
                                 "merge_lines",
                                 "merge_unique_lines",
                                 "merge_unique_long_lines",
                                 "merge_records"};

struct StopKind {
    const char* operation;
    const char* action;
    bool dense;  // sampled as often as the job says (the reads and writes of the threaded paths)
};

const StopKind stop_kinds[] = {
    {"read", "fail", true},     {"write", "fail", true},    {"write", "short", true},  {"read", "before", true},
    {"write", "before", true},  {"write", "after", true},   {"open", "fail", false},   {"close", "fail", false},
    {"sync", "fail", false},    {"rename", "fail", false},  {"rename", "after", false}, {"remove", "fail", false},
};

// Whether standard error ends with the message one thread gives for a failed call of the
// operation; before gets what came before it (the memory line of a job given its memory).
bool ends_with_message_of(const std::string& operation, const std::string& err, std::string* before) {
    static const std::map<std::string, std::regex> messages{
        {"read", std::regex("Unable to read [^\n]+\\.  Processing Terminated\\.\nInput/output error\n$")},
        // The directory lock opens the work directory first.
        {"open", std::regex("Unable to (open [^\n]+ mode [0-9]+|create [^\n]+|lock [^\n]+)\\.  Processing Terminated\\.\n"
                            "Input/output error\n$")},
        {"write", std::regex("Output error on [^\n]+ channel [0-9]+\\.\nNo space left on device\n$")},
        {"close", std::regex("Output error on [^\n]+ channel [0-9]+\\.\nInput/output error\n$")},
        {"sync", std::regex("Output error on [^\n]+ channel [0-9]+\\.\nInput/output error\n$")},
        {"rename", std::regex("Unable to create [^\n]+\\.  Processing Terminated\\.\nInput/output error\n$")},
        {"remove", std::regex("Unable to create [^\n]+\\.  Processing Terminated\\.\nInput/output error\n$")},
    };
    // What comes before the message ends with the blanks a progress line leaves, not a line end.
    std::smatch found;
    if (!std::regex_search(err, found, messages.at(operation))) return false;
    *before = err.substr(0, (size_t)found.position(0));
    return true;
}

// Every regular file below dir, by its path below dir.
std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && e->d_type != DT_DIR) found.push_back(name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The calls of each operation a run makes.
std::map<std::string, long> call_counts(const std::string& path) {
    std::map<std::string, long> counts;
    std::istringstream in(read_file(path));
    std::string name;
    long count = 0;
    while (in >> name >> count) counts[name] = count;
    return counts;
}

// Stop points spread over total calls, moved by `shift` so that the kinds of one operation
// stop at different calls: every other one spread evenly, the others on a logarithmic
// scale, since the chunks and the first passes make few calls beside the later passes.
std::vector<long> spread(long total, int samples, int shift) {
    std::vector<long> points;
    if (total < 1) return points;
    for (int i = 0; i < samples; ++i) {
        const double part = (i + 0.5) / samples;
        long point = (i % 2 == 0 ? 1 + (long)std::pow((double)total, part) : 1 + (long)((double)(total - 1) * part)) + shift;
        if (point > total) point = total;
        points.push_back(point);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

class ThreadedFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(ThreadedFaults, EachStopEndsAsOneThreadAndResumesToTheSameOutput) {
    const Job job = make_job(GetParam());
    Environment env{{"MORVA_THREADS", job.threads}};
    if (!job.memory.empty()) env.emplace_back("MORVA_MEMORY", job.memory);
    Environment one_env = env;
    one_env[0].second = "1";
    auto place_inputs = [&](const TempDir& dir) {
        for (const auto& [name, contents] : job.inputs) write_file(dir.file(name), contents);
    };

    // One thread's run, and the threaded run without a fault, which gives its bytes and
    // counts the calls.
    RunResult one;
    std::vector<std::string> clean_files;
    {
        TempDir dir;
        place_inputs(dir);
        one = run_morva(dir, RunOptions(job.args, "", one_env));
        ASSERT_EQ(one.exit_code, 0) << job.name << one.err;
        if (!job.expected.empty()) {
            ASSERT_TRUE(one.files.at(job.output) == job.expected) << job.name;
        }
        clean_files = files_below(dir.path());
    }
    const std::string reference = one.files.at(job.output);
    std::map<std::string, long> totals;
    {
        TempDir dir, marks;
        place_inputs(dir);
        RunOptions counted(job.args, "", env);
        counted.env.emplace_back("MORVA_FAULT_COUNTS", marks.file("counts"));
        RunResult many = run_faulty_morva(dir, counted, "open:999999999:fail");
        expect_same_as_one_thread(one, many, job.name + " with " + job.threads + " threads");
        totals = call_counts(marks.file("counts"));
        ASSERT_GT(totals["write"], 0) << job.name;
    }

    int stops = 0;
    for (const StopKind& kind : stop_kinds) {
        const int shift = kind.action[0] == 'f' ? 0 : kind.action[0] == 's' ? 1 : 2;
        for (long call : spread(totals[kind.operation], kind.dense ? job.samples : 2, shift)) {
            const std::string fault = std::string(kind.operation) + ":" + std::to_string(call) + ":" + kind.action;
            const std::string what = job.name + " " + fault;
            TempDir dir, marks;
            place_inputs(dir);
            const std::string mark = marks.file("sprung");
            RunOptions options(job.args, "", env);
            options.timeout_seconds = 60;
            RunResult first = run_faulty_morva(dir, options, fault, mark);
            const bool dies = kind.action == std::string("before") || kind.action == std::string("after");
            if (!file_exists(mark)) {
                // Fewer calls this time (the threads took another course): nothing happened.
                EXPECT_EQ(first.exit_code, 0) << what << first.err;
                EXPECT_TRUE(first.files[job.output] == reference) << what;
                continue;
            }
            ++stops;
            if (first.exit_code == 0) {
                // The fault met work the threads did beside the one thread's way (a group
                // merged side by side, a key range), which the run then did again as one
                // thread does: the bytes of one thread, with no word of it.
                EXPECT_FALSE(dies) << what;
                EXPECT_EQ(without_seconds(first.out), without_seconds(one.out)) << what;
                EXPECT_EQ(first.err, one.err) << what;
                EXPECT_TRUE(first.files[job.output] == reference) << what << ": the output differs";
            } else if (dies) {
                EXPECT_EQ(first.exit_code, 128 + 9) << what << first.err;
            } else {
                EXPECT_EQ(first.exit_code, 4) << what << first.err;
                std::string before;
                EXPECT_TRUE(ends_with_message_of(kind.operation, first.err, &before)) << what << ": " << first.err;
                EXPECT_EQ(before, one.err.substr(0, before.size())) << what;
                // What it printed before the message is what one thread had printed by then.
                const std::string out = without_seconds(first.out);
                EXPECT_EQ(out, without_seconds(one.out).substr(0, out.size())) << what;
            }
            // Resumed once with the same fault, which may stop it again, then without.
            RunResult last = first;
            if (last.exit_code != 0 && !file_exists(dir.file("SORTPARM.DAT")) && file_exists(dir.file(job.output)) &&
                read_file(dir.file(job.output)) == reference)
                last.exit_code = 0;  // stopped after its last removal: nothing is left to do
            for (int attempt = 0; attempt < 4 && last.exit_code != 0; ++attempt) {
                const bool saved = file_exists(dir.file("SORTPARM.DAT"));
                // -R with the memory flag the job was given: the job itself holds no share.
                std::vector<std::string> resume;
                if (job.args[0].compare(0, 2, "-U") == 0) resume.push_back(job.args[0]);
                resume.push_back("-R");
                RunOptions again(saved ? resume : job.args, "", env);
                again.timeout_seconds = 60;
                last = attempt == 0 ? run_faulty_morva(dir, again, fault) : run_morva(dir, again);
                std::string before;
                if (last.exit_code != 0) {
                    EXPECT_TRUE(last.exit_code == 128 + 9 || ends_with_message_of(kind.operation, last.err, &before))
                        << what << " resumed: exit " << last.exit_code << " " << last.err;
                }
            }
            ASSERT_EQ(last.exit_code, 0) << what << last.err << last.out;
            EXPECT_TRUE(read_file(dir.file(job.output)) == reference) << what << ": the resumed output differs";
            std::vector<std::string> left = files_below(dir.path());
            left.erase(std::remove(left.begin(), left.end(), "SORTPARM.DAT"), left.end());
            EXPECT_EQ(left, clean_files) << what;
            for (const auto& [name, contents] : job.inputs)
                EXPECT_TRUE(read_file(dir.file(name)) == contents) << what << ": " << name << " changed";
        }
    }
    EXPECT_GT(stops, 10) << job.name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, ThreadedFaults, ::testing::ValuesIn(job_names),
                         [](const ::testing::TestParamInfo<const char*>& job) { return std::string(job.param); });

}  // namespace
