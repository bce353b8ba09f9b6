// The same jobs with one worker thread and with several (MORVA_THREADS) must give the same
// bytes: output files, work files left behind, SORTPARM.DAT, and the console, progress
// lines included. The inputs have many equal keys, so that a different permutation of the
// QuickSort or the HeapSort would show in the order of tied records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// 500,000 lines: chunks of over 4,096 records (sorted on several threads) in 120 strings,
// three merge passes under MORVA_MEMORY=11000000 -U1.
// Lines whose first three characters (the key) take one of 900 values, then a number
// that tells the lines apart, then 0-20 letters.
std::string tied_lines(int count, uint64_t seed) {
    std::string all;
    for (int k = 0; k < count; ++k) {
        uint64_t h = mix(seed + (uint64_t)k);
        all += std::to_string(100 + h % 900) + " " + std::to_string(k);
        for (uint64_t c = (h >> 20) % 21; c > 0; --c) all += (char)('a' + (h >> (c + 24)) % 26);
        all += "\r\n";
    }
    return all;
}

// The FoxPro table of the test data with its records copies times over (kind 0xF5).
std::string larger_table(int copies) {
    std::string table = read_file(shared_data_path("dbf/dbase_f5.dbf"));
    const size_t header = 1921, record = 969, records = 975;
    std::string body = table.substr(header, record * records);
    std::string bigger = table.substr(0, header);
    uint32_t count = (uint32_t)(records * copies);
    for (int b = 0; b < 4; ++b) bigger[4 + b] = (char)(count >> (8 * b));
    for (int k = 0; k < copies; ++k) bigger += body;
    return bigger + "\x1A";
}

// The elapsed-time lines hold seconds of the clock: their figures are left out.
std::string without_times(const std::string& console) {
    std::string out;
    size_t at = 0;
    while (at < console.size()) {
        size_t end = console.find('\n', at);
        end = end == std::string::npos ? console.size() : end + 1;
        std::string line = console.substr(at, end - at);
        size_t mark = line.find("Elapsed time");
        if (mark != std::string::npos) {
            for (size_t k = mark; k < line.size(); ++k)
                if (line[k] >= '0' && line[k] <= '9') line[k] = '#';
        }
        out += line;
        at = end;
    }
    return out;
}

struct ThreadJob {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inputs;  // files of the working directory
    std::vector<std::string> args;
    Environment env;
    std::string console_input;
};

RunResult run_with_threads(const ThreadJob& job, const std::string& threads) {
    TempDir dir;
    for (const auto& [name, contents] : job.inputs) write_file(dir.file(name), contents);
    Environment env = job.env;
    env.push_back({"MORVA_THREADS", threads});
    return run_morva(dir, RunOptions(job.args, job.console_input, env));
}

TEST(ThreadsGiveTheBytesOfOneThread, InMemoryExternalMergeDbaseAndConsoleJobs) {
    const std::string lines = tied_lines(500000, 1);
    const std::string table = larger_table(6);
    const std::vector<std::string> key{"1", "3", "C", "A", "0"};
    auto with_key = [&](std::vector<std::string> args) {
        args.insert(args.end(), key.begin(), key.end());
        return args;
    };
    // Presorted inputs for the merge job: the lines sorted by a one-thread run first.
    ThreadJob presort{"", {{"IN.TXT", lines}}, with_key({"S", "C", "C", "IN.TXT", "OUT.TXT", "V"}), {}, ""};
    RunResult sorted = run_with_threads(presort, "1");
    ASSERT_EQ(sorted.exit_code, 0) << sorted.err;
    const std::string merged_input = sorted.files.at("OUT.TXT");

    const ThreadJob jobs[] = {
        {"in memory, QuickSort", {{"IN.TXT", lines}}, with_key({"Q", "C", "C", "IN.TXT", "OUT.TXT", "V"}), {}, ""},
        {"in memory, HeapSort", {{"IN.TXT", lines}}, with_key({"H", "C", "C", "IN.TXT", "OUT.TXT", "V"}), {}, ""},
        {"external, three merge passes", {{"IN.TXT", lines}},
         with_key({"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V"}), {{"MORVA_MEMORY", "11000000"}}, ""},
        {"external, HeapSort chunks", {{"IN.TXT", lines}},
         with_key({"-U1", "H", "C", "C", "IN.TXT", "OUT.TXT", "V"}), {{"MORVA_MEMORY", "40000000"}}, ""},
        {"merge job", {{"A.TXT", merged_input}, {"B.TXT", merged_input}},
         with_key({"M", "2", "A.TXT", "B.TXT", "OUT.TXT", "V"}), {}, ""},
        {"dBase table", {{"STOCK.DBF", table}, {"STOCK.FPT", "memo"}},
         {"S", "C", "C", "STOCK.DBF", "OUT.DBF", "1", "2", "C", "D", "0"}, {}, ""},
        {"console output", {{"IN.TXT", lines}}, with_key({"Q", "C", "C", "IN.TXT", ":OUT", "V"}), {}, ""},
    };
    for (const ThreadJob& job : jobs) {
        SCOPED_TRACE(job.what);
        RunResult one = run_with_threads(job, "1");
        ASSERT_EQ(one.exit_code, 0) << one.err << one.out.substr(0, 2000);
        for (const char* threads : {"3", "16"}) {
            SCOPED_TRACE(std::string("MORVA_THREADS=") + threads);
            RunResult many = run_with_threads(job, threads);
            EXPECT_EQ(many.exit_code, 0);
            EXPECT_TRUE(without_times(many.out) == without_times(one.out)) << "the console differs";
            EXPECT_TRUE(many.err == one.err) << many.err;
            ASSERT_EQ(many.files.size(), one.files.size());
            for (const auto& [name, contents] : one.files) {
                ASSERT_EQ(many.files.count(name), 1u) << name;
                EXPECT_TRUE(many.files.at(name) == contents) << name << " differs";
            }
        }
    }
}

}  // namespace
