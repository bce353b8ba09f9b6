// Key shapes whose records are imaged and sorted on several threads give the bytes of one
// thread: delimited fields (numerals, texts, several keys, records without the field, and
// numeric fields too long to align, whose messages keep a chunk on one thread), case-blind
// lines and three keys over fixed records. Output files, what is left in the directory,
// standard output with its warnings and progress lines, standard error and the exit code
// are compared; the elapsed seconds alone may differ.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A decimal numeral of 1-4 digits (many ties), sometimes negative, sometimes with decimals
// or leading zeros (equal numerals of other lengths).
std::string numeral(Random& random) {
    std::string text = random.next(5) == 0 ? "-" : "";
    if (random.next(6) == 0) text += "0";
    text += std::to_string(random.next(2000));
    if (random.next(4) == 0) text += "." + std::to_string(random.next(10)) + (random.next(2) ? "0" : "");
    return text;
}

std::string word(Random& random, int most) {
    std::string text;
    const int n = 1 + (int)random.next((unsigned)most);
    for (int k = 0; k < n; ++k) {
        char c = (char)('a' + random.next(4));
        text += random.next(3) == 0 ? (char)(c - 'a' + 'A') : c;
    }
    return text;
}

// Comma-delimited lines: a number, a word (sometimes quoted, with a comma inside), the key
// numeral, free text. Every `lacking`-th line stops before the third field; the `long_at`-th
// line has a numeral of 20 characters there (0: none).
std::string csv_lines(int count, unsigned seed, int lacking, int long_at = 0) {
    Random random(seed);
    std::string all;
    for (int k = 1; k <= count; ++k) {
        std::string line = std::to_string(k) + ",";
        line += random.next(4) == 0 ? "\"" + word(random, 3) + "," + word(random, 3) + "\"" : word(random, 3);
        if (lacking > 0 && k % lacking == 0) {
            all += line + "\r\n";
            continue;
        }
        line += "," + (k == long_at ? std::string("12345678901234567890") : numeral(random));
        line += "," + word(random, 8);
        all += line + "\r\n";
    }
    return all;
}

// Lines of one word of either case: a case-blind key ties most of them with others.
std::string word_lines(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) all += word(random, 12) + "\r\n";
    return all;
}

// 32-byte records: two letters, a number 0-99 right-aligned in 6 blanks, 8 letters of
// either case, filler and CR LF.
std::string three_key_records(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        std::string record;
        for (int c = 0; c < 2; ++c) record += (char)('a' + random.next(3));
        std::string number = std::to_string(random.next(100));
        record += std::string(6 - number.size(), ' ') + number;
        for (int c = 0; c < 8; ++c) record += word(random, 1);
        while (record.size() < 30) record += random.letter();
        all += record + "\r\n";
    }
    return all;
}

struct Job {
    const char* what;
    std::string input;  // IN.TXT
    std::vector<std::string> args;
    std::string memory;  // MORVA_MEMORY ("" for the machine's)
    std::vector<std::string> must_show;  // texts standard output must hold
};

std::vector<Job> jobs() {
    // method: Q, H, or an option before S (the sort by chunks).
    auto sort = [](std::vector<std::string> keys, const std::string& method = "Q") {
        std::vector<std::string> args = {method, "C", "C", "IN.TXT", "OUT.TXT"};
        if (method[0] == '-') args.insert(args.begin() + 1, "S");
        args.insert(args.end(), keys.begin(), keys.end());
        args.push_back("0");
        return args;
    };
    // Over 65,536 records: the fields are checked on several threads as the chunk enters.
    const std::string csv = csv_lines(70000, 3, 0);
    const std::string csv_lacking = csv_lines(70000, 4, 997);
    return {
        {"delimited numerals", csv, sort({"D", "3", "N", "A"}), "", {}},
        {"delimited numerals descending, with records lacking the field", csv_lacking, sort({"D", "3", "N", "D"}), "",
         {"Warning field 3 not present in 70 records."}},
        {"delimited numerals by HeapSort, with records lacking the field", csv_lacking, sort({"D", "3", "N", "A"}, "H"),
         "", {"Warning field 3 not present"}},
        {"delimited numerals then a case-blind text descending", csv_lacking,
         sort({"D", "3", "N", "A", "2", "U", "D"}), "", {"Warning field 3 not present"}},
        {"a delimited case-blind text then a numeral", csv_lacking, sort({"D", "2", "U", "A", "3", "N", "D"}), "",
         {"Warning field 3 not present"}},
        {"a delimited text", csv, sort({"D", "4", "C", "A"}), "", {}},
        // A numeral too long to align prints at the comparisons that meet it: that chunk
        // is sorted as one thread sorts it.
        {"delimited numerals, one too long to align", csv_lines(6000, 5, 0, 3000), sort({"D", "3", "N", "A"}), "",
         {"Field number 3 too long for numeric compare in string:"}},
        {"delimited numerals in chunks, one too long to align in the last", csv_lines(90000, 6, 499, 89000),
         sort({"D", "3", "N", "A"}, "-U1"), "200000000",
         {"Field number 3 too long for numeric compare in string:", "Warning field 3 not present in 180 records.",
          "Pass 1."}},
        {"words by a case-blind key", word_lines(60000, 7), sort({"V", "1", "16", "U", "A"}), "", {}},
        {"three keys over fixed records", three_key_records(60000, 8),
         {"Q", "C", "C", "IN.TXT", "OUT.TXT", "F", "32", "1", "2", "C", "A", "3", "6", "N", "D", "9", "8", "U", "A", "0"},
         "", {}},
    };
}

RunResult run_job(const Job& job, const char* threads) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), job.input);
    Environment env{{"MORVA_THREADS", threads}};
    if (!job.memory.empty()) env.emplace_back("MORVA_MEMORY", job.memory);
    return run_morva(dir, RunOptions(job.args, "", env));
}


TEST(ThreadedKeys, EveryShapeGivesTheBytesOfOneThread) {
    for (const Job& job : jobs()) {
        RunResult one = run_job(job, "1");
        ASSERT_EQ(one.exit_code, 0) << job.what << "\n" << one.err;
        for (const std::string& text : job.must_show) EXPECT_NE(one.out.find(text), std::string::npos) << job.what << ": " << text;
        ASSERT_EQ(one.files.count("OUT.TXT"), 1u) << job.what;
        EXPECT_EQ(one.files.at("OUT.TXT").size(), job.input.size()) << job.what;
        for (const char* threads : {"2", "5", "16"}) {
            RunResult many = run_job(job, threads);
            const std::string what = std::string(job.what) + " with " + threads + " threads";
            expect_same_as_one_thread(one, many, what);
        }
    }
}

}  // namespace
