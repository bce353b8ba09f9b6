// --stable and --unique through the real binary, against a reference order worked out
// here: inputs with many equal keys, sorted in memory and through merge passes (a small
// memory figure with -U1), by QuickSort and by HeapSort, as lines, fixed records and
// delimited lines; a merge job of files with equal keys within and across them; the
// options byte of SORTPARM.DAT and resumed runs (-R), one of them stopped in a merge pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

std::string padded(unsigned value, int width) {
    std::string text = std::to_string(value);
    return std::string((size_t)width - text.size(), '0') + text;
}

// "KKKK SSSSSS " and up to 30 letters: one of `keys` keys, the line's number, a tail.
std::string keyed_lines(int count, unsigned keys, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        all += padded(random.next(keys), 4) + " " + padded((unsigned)k, 6) + " ";
        for (unsigned c = random.next(31); c > 0; --c) all += (char)('a' + random.next(26));
        all += "\r\n";
    }
    return all;
}

constexpr int fixed_length = 32;

// 32-byte records: a 4-byte integer from -20 to 20, then the record's number and blanks.
std::string integer_records(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        int32_t value = (int32_t)random.next(41) - 20;
        for (int b = 0; b < 4; ++b) all += (char)((uint32_t)value >> (8 * b));
        std::string rest = padded((unsigned)k, 6);
        all += rest + std::string(fixed_length - 4 - rest.size(), ' ');
    }
    return all;
}

// "name,number,"city"": the number from -30 to 30 is the key.
std::string delimited_lines(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k)
        all += "n" + padded((unsigned)k, 6) + "," + std::to_string((int)random.next(61) - 30) + ",\"c, " +
               std::to_string(random.next(1000)) + "\"\r\n";
    return all;
}

// How the helpers below frame records: n > 0 fixed records of n bytes, else lines.
constexpr int crlf_lines = 0;
constexpr int lf_lines = -1;

std::string line_end(int framing) { return framing == lf_lines ? "\n" : "\r\n"; }

std::vector<std::string> split_records(const std::string& bytes, int framing) {
    std::vector<std::string> records;
    if (framing > 0) {
        for (size_t at = 0; at + (size_t)framing <= bytes.size(); at += (size_t)framing)
            records.push_back(bytes.substr(at, (size_t)framing));
        return records;
    }
    const std::string end_text = line_end(framing);
    for (size_t at = 0, end; (end = bytes.find(end_text, at)) != std::string::npos; at = end + end_text.size())
        records.push_back(bytes.substr(at, end - at));
    return records;
}

std::string join_records(const std::vector<std::string>& records, int framing) {
    std::string all;
    for (const std::string& record : records) all += framing > 0 ? record : record + line_end(framing);
    return all;
}

// The lines of a CR LF text with LF ends.
std::string as_lf_lines(const std::string& crlf_text) { return join_records(split_records(crlf_text, crlf_lines), lf_lines); }

// The job's order as a text that sorts ascending by bytes.
using SortKey = std::function<std::string(const std::string& record)>;

// Records with equal keys in input order; with unique only the first of them.
std::string reference_order(const std::string& input, int framing, const SortKey& key, bool unique) {
    std::vector<std::string> records = split_records(input, framing);
    std::stable_sort(records.begin(), records.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    if (unique) {
        auto same = [&](const std::string& a, const std::string& b) { return key(a) == key(b); };
        records.erase(std::unique(records.begin(), records.end(), same), records.end());
    }
    return join_records(records, framing);
}

std::string biased(int64_t value) { return padded((unsigned)(value + 1000000), 8); }

const SortKey first_four = [](const std::string& r) { return r.substr(0, 4); };
// Key 1 ascending on the first digit, key 2 descending on the fourth.
const SortKey two_keys = [](const std::string& r) { return std::string{r[0], (char)(255 - (unsigned char)r[3])}; };
const SortKey integer_key = [](const std::string& r) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= (uint32_t)(unsigned char)r[(size_t)b] << (8 * b);
    return biased((int32_t)bits);
};
const SortKey number_field = [](const std::string& r) {
    size_t comma = r.find(',');
    return biased(std::stol(r.substr(comma + 1, r.find(',', comma + 1) - comma - 1)));
};

struct Job {
    const char* what;
    std::string input;
    int framing;                      // the record length, crlf_lines or lf_lines
    std::vector<std::string> format;  // the format replies
    std::vector<std::string> keys;    // the key replies
    SortKey key;
    std::string memory;  // MORVA_MEMORY for a sort through merge passes; empty: in memory
};

std::vector<std::string> sort_arguments(const Job& job, const std::vector<std::string>& flags, const char* method) {
    std::vector<std::string> args = flags;
    if (!job.memory.empty()) args.push_back("-U1");
    for (const char* reply : {method, "C", "C", "IN.DAT", "OUT.DAT"}) args.push_back(reply);
    args.insert(args.end(), job.format.begin(), job.format.end());
    args.insert(args.end(), job.keys.begin(), job.keys.end());
    return args;
}

Environment memory_of(const Job& job) {
    if (job.memory.empty()) return {};
    return {{"MORVA_MEMORY", job.memory}};
}

RunResult run_job(const Job& job, const std::vector<std::string>& flags, const char* method) {
    TempDir dir;
    write_file(dir.file("IN.DAT"), job.input);
    return run_morva(dir, RunOptions(sort_arguments(job, flags, method), "", memory_of(job)));
}

std::string records_of(const std::string& bytes, int framing) {
    return std::to_string(split_records(bytes, framing).size());
}

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

const std::vector<std::string> line_key{"1", "4", "C", "A", "0"};

// The memory figures give about 100 strings: three passes.
const Job jobs[] = {
    {"lines in memory", keyed_lines(20000, 300, 1), 0, {"V"}, line_key, first_four, ""},
    {"lines, two keys, in memory", keyed_lines(20000, 10000, 2), 0, {"V"},
     {"1", "1", "C", "A", "4", "1", "C", "D", "0"}, two_keys, ""},
    {"fixed in memory", integer_records(20000, 3), fixed_length, {"F", "32"}, {"1", "4", "L", "A", "0"},
     integer_key, ""},
    {"delimited in memory", delimited_lines(20000, 4), 0, {"D"}, {"2", "N", "A", "0"}, number_field, ""},
    {"LF lines in memory", as_lf_lines(keyed_lines(20000, 300, 7)), lf_lines, {"V"}, line_key, first_four, ""},
    {"lines through passes", keyed_lines(150000, 3000, 5), 0, {"V"}, line_key, first_four, "4500000"},
    {"LF lines through passes", as_lf_lines(keyed_lines(150000, 3000, 8)), lf_lines, {"V"}, line_key, first_four,
     "4500000"},
    {"fixed through passes", integer_records(150000, 6), fixed_length, {"F", "32"}, {"1", "4", "L", "A", "0"},
     integer_key, "4500000"},
};

const Job& lines_in_memory = jobs[0];
const Job& lines_through_passes = jobs[5];

// Each job by both sorts with each option: the output bytes, the records-written count.
void expect_reference_orders(const Job& job) {
    for (const char* method : {"Q", "H"}) {
        for (const char* option : {"--stable", "--unique"}) {
            const bool unique = option[2] == 'u';
            std::string what = std::string(job.what) + " " + method + " " + option;
            RunResult r = run_job(job, {option}, method);
            ASSERT_EQ(r.exit_code, 0) << what << r.err;
            std::string expected = reference_order(job.input, job.framing, job.key, unique);
            EXPECT_EQ(r.files.at("OUT.DAT"), expected) << what;
            const std::string written = records_of(expected, job.framing);
            if (job.memory.empty()) {
                EXPECT_EQ(r.out.find("Pass 1."), std::string::npos) << what;
                EXPECT_NE(r.out.find("  " + written + " records written to C:OUT.DAT."), std::string::npos)
                    << what << r.out;
            } else {
                EXPECT_EQ(count_of(r.out, "Pass "), 3) << what;
                EXPECT_NE(r.out.find("End Merge.  " + written + " records written."), std::string::npos) << what;
                // Every record read is counted, the dropped ones too.
                EXPECT_NE(r.out.find("\r" + records_of(job.input, job.framing) + " records read.\n"),
                          std::string::npos)
                    << what;
            }
            EXPECT_EQ(r.files.size(), 2u) << what;  // the input and the output
        }
    }
}

TEST(StableAndUnique, InMemoryEqualKeysComeInInputOrderAndUniqueKeepsTheFirst) {
    for (const Job& job : jobs)
        if (job.memory.empty()) expect_reference_orders(job);
}

TEST(StableAndUnique, ThroughMergePassesEqualKeysComeInInputOrderAndUniqueKeepsTheFirst) {
    for (const Job& job : jobs)
        if (!job.memory.empty()) expect_reference_orders(job);
}

// The fixtures have ties that a sort without the option does not keep in input order,
// so the test above shows the option's work; the records are the same.
TEST(StableAndUnique, WithoutTheOptionsTiesAreNotInInputOrder) {
    for (const Job& job : {lines_in_memory, lines_through_passes}) {
        for (const char* method : {"Q", "H"}) {
            RunResult r = run_job(job, {}, method);
            ASSERT_EQ(r.exit_code, 0) << job.what << r.err;
            std::string stable = reference_order(job.input, job.framing, job.key, false);
            EXPECT_NE(r.files.at("OUT.DAT"), stable) << job.what << " " << method;
            EXPECT_EQ(r.files.at("OUT.DAT").size(), stable.size()) << job.what << " " << method;
        }
    }
}

// Files that are each in key order, with equal keys within and across them: equal records
// come out file by file (the first file's first), and --unique keeps the first of them in
// that order, a repeat within one file dropped as well.
TEST(StableAndUnique, AMergeJobKeepsTheFirstOfEqualRecordsByFileOrder) {
    const std::vector<std::string> files{"A.TXT", "B.TXT", "C.TXT"};
    std::vector<std::string> contents;
    std::string all;
    for (unsigned f = 0; f < files.size(); ++f) {
        std::vector<std::string> lines = split_records(keyed_lines(3000, 200, 10 + f), 0);
        for (std::string& line : lines) line[5] = (char)('a' + f);  // which file: its line numbers repeat
        std::stable_sort(lines.begin(), lines.end(),
                         [](const std::string& a, const std::string& b) { return a.substr(0, 4) < b.substr(0, 4); });
        contents.push_back(join_records(lines, 0));
        all += contents.back();
    }
    for (const char* option : {"--stable", "--unique"}) {
        const bool unique = option[2] == 'u';
        TempDir dir;
        for (size_t f = 0; f < files.size(); ++f) write_file(dir.file(files[f]), contents[f]);
        std::vector<std::string> args{option, "M", "3"};
        args.insert(args.end(), files.begin(), files.end());
        for (const char* reply : {"OUT.TXT", "V", "1", "4", "C", "A", "0"}) args.push_back(reply);
        RunResult r = run_morva(dir, RunOptions(args));
        ASSERT_EQ(r.exit_code, 0) << option << r.err;
        std::string expected = reference_order(all, 0, first_four, unique);
        EXPECT_EQ(r.files.at("OUT.TXT"), expected) << option;
        EXPECT_NE(r.out.find("End Merge.  " + records_of(expected, 0) + " records written."), std::string::npos)
            << option << r.out;
        for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(r.files.at(files[f]), contents[f]) << option;
    }
}

// A job stopped right after its first checkpoint keeps its options in byte 10529 of
// SORTPARM.DAT; resumed with -R it sorts again from the start by them, and options given
// beside -R do not change a saved job.
TEST(StableAndUnique, TheOptionsByteKeepsThemForMinusR) {
    const Job& job = lines_in_memory;
    const struct {
        std::vector<std::string> flags;
        std::vector<std::string> resume_flags;
        int byte;
        const char* order;  // "stable", "unique" or "plain" (as a job without options)
    } cases[] = {
        {{}, {"-R"}, 0, "plain"},
        {{"--stable"}, {"-R"}, 0x02, "stable"},
        {{"--unique"}, {"-R"}, 0x06, "unique"},
        {{"--stable", "--unique"}, {"-R"}, 0x06, "unique"},
        {{}, {"--unique", "-R"}, 0, "plain"},
        {{"--stable"}, {"-R", "--unique"}, 0x02, "stable"},
    };
    const std::string plain = run_job(job, {}, "Q").files.at("OUT.DAT");
    for (const auto& c : cases) {
        std::string what = std::to_string(c.byte) + " " + c.order + " " + std::to_string(c.resume_flags.size());
        TempDir dir;
        write_file(dir.file("IN.DAT"), job.input);
        RunResult stopped = run_faulty_morva(dir, RunOptions(sort_arguments(job, c.flags, "Q")), "rename:1:after");
        ASSERT_EQ(stopped.exit_code, 128 + 9) << what << stopped.err;
        const std::string& block = stopped.files.at("SORTPARM.DAT");
        ASSERT_EQ(block.size(), 10532u) << what;
        EXPECT_EQ((unsigned char)block[10529], c.byte) << what;
        EXPECT_EQ(block.substr(10530), std::string(2, '\0')) << what;

        RunResult resumed = run_morva(dir, RunOptions(c.resume_flags));
        ASSERT_EQ(resumed.exit_code, 0) << what << resumed.err;
        std::string order = c.order;
        std::string expected =
            order == "plain" ? plain : reference_order(job.input, 0, job.key, order == "unique");
        EXPECT_EQ(resumed.files.at("OUT.DAT"), expected) << what;
    }
}

// A job through three passes stopped once at the end of pass 1 (its checkpoint written,
// its inputs not yet removed) and, resumed, stopped again amid the writes of pass 2: a
// second -R repeats pass 2 and gives the uninterrupted result. --unique needs the saved
// options in every pass, --stable the strings' order.
TEST(StableAndUnique, AJobStoppedInAMergePassResumesToTheSameOutput) {
    const Job& job = lines_through_passes;
    for (const char* option : {"--stable", "--unique"}) {
        const bool unique = option[2] == 'u';
        TempDir dir;
        write_file(dir.file("IN.DAT"), job.input);
        // Renames: checkpoint 1, the strings written, the start of pass 1, its end.
        RunResult first = run_faulty_morva(dir, RunOptions(sort_arguments(job, {option}, "Q"), "", memory_of(job)),
                                           "rename:4:after");
        ASSERT_EQ(first.exit_code, 128 + 9) << option << first.err;
        EXPECT_NE(first.out.find("Pass 1."), std::string::npos) << option;
        EXPECT_EQ(first.out.find("Pass 2."), std::string::npos) << option;

        // The resumed run writes its checkpoint first, then pass 2's strings.
        RunResult second = run_faulty_morva(dir, RunOptions({"-R"}, "", memory_of(job)), "write:3:before");
        ASSERT_EQ(second.exit_code, 128 + 9) << option << second.err;
        EXPECT_NE(second.out.find("Pass 2."), std::string::npos) << option << second.out;
        EXPECT_EQ(second.out.find("Pass 1."), std::string::npos) << option;
        ASSERT_EQ(second.files.count("SORTPARM.DAT"), 1u) << option;
        EXPECT_EQ(second.files.at("SORTPARM.DAT")[10518], 1) << option;  // one pass completed
        EXPECT_EQ(second.files.count("OUT.DAT"), 0u) << option;

        RunResult last = run_morva(dir, RunOptions({"-R"}, "", memory_of(job)));
        ASSERT_EQ(last.exit_code, 0) << option << last.err;
        EXPECT_NE(last.out.find("Pass 2."), std::string::npos) << option;
        EXPECT_NE(last.out.find("Pass 3."), std::string::npos) << option;
        std::string expected = reference_order(job.input, 0, job.key, unique);
        EXPECT_EQ(last.files.at("OUT.DAT"), expected) << option;
        EXPECT_NE(last.out.find("End Merge.  " + records_of(expected, 0) + " records written."), std::string::npos)
            << option;
    }
}

}  // namespace
