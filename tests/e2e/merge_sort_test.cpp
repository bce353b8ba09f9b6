// Sorts that go through merge passes, through the real binary: a small memory figure
// (MORVA_MEMORY with -U1) makes the sort write many strings, and the output must equal,
// byte for byte, the output of the same job sorted in memory. Also the elapsed-time
// lines, the extra pass with two work drives, the memo copies of dBase tables, and a run
// stopped in pass 2 and resumed with -R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Lines of 0-80 characters; some hold a lone CR or a lone LF, which are data.
std::string text_lines(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        int length = (int)random.next(81);
        std::string line;
        for (int c = 0; c < length; ++c) line += random.letter();
        if (k % 97 == 5 && length > 2) line[1] = '\r';
        if (k % 89 == 7 && length > 2) line[(size_t)length - 1] = '\n';
        all += line + "\r\n";
    }
    return all;
}

// Fixed records of 100 bytes, any byte values (CR, LF and 0x1A among them).
std::string fixed_records(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 100; ++c) all += (char)random.next(256);
    return all;
}

// Comma-separated lines of three fields: a name, a number and a quoted city.
std::string delimited_lines(int count, unsigned seed) {
    Random random(seed);
    std::string all;
    for (int k = 0; k < count; ++k) {
        std::string name, city;
        for (int c = 0; c < 6; ++c) name += random.letter();
        for (int c = 0; c < 8; ++c) city += random.letter();
        all += name + "," + std::to_string((int)random.next(100000) - 50000) + ",\"" + city + ", " + city + "\"\r\n";
    }
    return all;
}

// Keys that cover a whole record, so equal keys mean equal records and the order of the
// output does not depend on how the records were merged.
const std::vector<std::string> line_keys{"1", "255", "C", "A", "0"};
const std::vector<std::string> fixed_keys{"1", "100", "B", "D", "0"};
const std::vector<std::string> delimited_keys{"2", "N", "A", "1", "C", "A", "3", "C", "D", "0"};
const std::vector<std::string> dbase_f5_keys{"1", "255", "C", "A", "256", "255", "C", "A", "511", "255",
                                             "C", "A", "766", "204", "C", "A", "0"};

struct SortJob {
    std::string input_name;    // in the working directory
    std::string input;         // its contents
    std::vector<std::string> format;  // the format replies (none for a dBase table)
    std::vector<std::string> keys;
    std::string output_name = "OUT.DAT";
};

std::vector<std::string> sort_arguments(const SortJob& job, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = std::move(flags);
    for (const char* reply : {"S", "C", "C"}) args.push_back(reply);
    args.push_back(job.input_name);
    args.push_back(job.output_name);
    args.insert(args.end(), job.format.begin(), job.format.end());
    args.insert(args.end(), job.keys.begin(), job.keys.end());
    return args;
}

// Runs the job in a fresh directory; with a memory figure the sort takes 1 percent of it.
RunResult run_sort_job(const SortJob& job, const std::string& memory) {
    TempDir dir;
    write_file(dir.file(job.input_name), job.input);
    if (job.output_name == "OUT.DBF") write_file(dir.file("DBASE_F5.FPT"), "memo");
    if (memory.empty()) return run_morva(dir, RunOptions(sort_arguments(job)));
    return run_morva(dir, RunOptions(sort_arguments(job, {"-U1"}), "", {{"MORVA_MEMORY", memory}}));
}

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct PassCase {
    const char* what;
    SortJob job;
    std::string memory;
    int passes;
};

// The same job sorted in memory and through `passes` merge passes gives the same bytes.
void expect_merged_like_in_memory(const PassCase& c) {
    RunResult in_memory = run_sort_job(c.job, "");
    ASSERT_EQ(in_memory.exit_code, 0) << c.what << in_memory.err;
    ASSERT_EQ(in_memory.out.find("Pass 1."), std::string::npos) << c.what << ": sorted in memory";
    RunResult merged = run_sort_job(c.job, c.memory);
    ASSERT_EQ(merged.exit_code, 0) << c.what << merged.err;
    EXPECT_EQ(count_of(merged.out, "Pass "), c.passes) << c.what;
    EXPECT_EQ(merged.files.at(c.job.output_name), in_memory.files.at(c.job.output_name)) << c.what;
    // Only the input, the output (and a table's memo files) are left.
    for (const auto& [name, contents] : merged.files)
        EXPECT_TRUE(name == c.job.input_name || name == c.job.output_name || name.find(".FPT") != std::string::npos)
            << c.what << ": " << name;
    EXPECT_EQ(merged.files.at(c.job.input_name), c.job.input);
}

// The memory figures give merge buffers of just over 4,096 bytes for nine input files;
// smaller ones leave the merge no output buffer.
TEST(SortThroughMergePasses, TwoPassesGiveTheInMemoryResult) {
    const PassCase cases[] = {
        {"variable", {"IN.TXT", text_lines(15000, 1), {"V"}, line_keys}, "6300000", 2},
        {"fixed", {"IN.DAT", fixed_records(6000, 2), {"F", "100"}, fixed_keys}, "4500000", 2},
        {"delimited", {"IN.CSV", delimited_lines(25000, 3), {"D"}, delimited_keys}, "6300000", 2},
        {"dBase", {"DBASE_F5.DBF", dbase_f5_table(1), {}, dbase_f5_keys, "OUT.DBF"}, "4500000", 2},
    };
    for (const PassCase& c : cases) expect_merged_like_in_memory(c);
}

TEST(SortThroughMergePasses, ThreePassesGiveTheInMemoryResult) {
    const PassCase cases[] = {
        {"variable", {"IN.TXT", text_lines(135000, 4), {"V"}, line_keys}, "6300000", 3},
        {"fixed", {"IN.DAT", fixed_records(40000, 5), {"F", "100"}, fixed_keys}, "4500000", 3},
        {"delimited", {"IN.CSV", delimited_lines(150000, 6), {"D"}, delimited_keys}, "6300000", 3},
        {"dBase", {"DBASE_F5.DBF", dbase_f5_table(5), {}, dbase_f5_keys, "OUT.DBF"}, "4500000", 3},
    };
    for (const PassCase& c : cases) expect_merged_like_in_memory(c);
}

// Lines and delimited lines holding NUL bytes (one, two in a row, one before the line
// end) keep every byte, in memory, through the work files and through merge passes; the
// keys end at the NUL as they always did.
TEST(SortThroughMergePasses, LinesHoldingNulBytesKeepEveryByte) {
    Random random(11);
    std::vector<std::string> keys;
    for (int k = 0; k < 12000; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", k);
        keys.push_back(key);
    }
    for (size_t k = keys.size() - 1; k > 0; --k) std::swap(keys[k], keys[random.next((unsigned)k + 1)]);
    const std::string tails[] = {std::string("\0tail", 5), std::string("\0\0two", 6), std::string("end\0", 4),
                                 " plain"};
    struct Kind {
        const char* what;
        std::string separator;
        std::string line_end;
        std::vector<std::string> format;
        std::vector<std::string> keys;
    } kinds[] = {{"variable", "", "\r\n", {"V"}, {"1", "255", "C", "A", "0"}},
                 {"variable, LF line ends", "", "\n", {"V"}, {"1", "255", "C", "A", "0"}},
                 {"delimited", ",", "\r\n", {"D"}, {"1", "C", "A", "0"}}};
    for (const Kind& kind : kinds) {
        std::string input;
        std::vector<std::string> sorted;
        for (size_t k = 0; k < keys.size(); ++k) {
            std::string line = keys[k] + kind.separator + "x" + tails[k % 4] + std::string(k % 50, 'p');
            input += line + kind.line_end;
            sorted.push_back(line);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const std::string& x, const std::string& y) { return x.substr(0, 6) < y.substr(0, 6); });
        std::string expected;
        for (const std::string& line : sorted) expected += line + kind.line_end;
        const PassCase c{kind.what, {"IN.TXT", input, kind.format, kind.keys}, "3000000", 2};
        RunResult in_memory = run_sort_job(c.job, "");
        ASSERT_EQ(in_memory.exit_code, 0) << c.what << in_memory.err;
        EXPECT_EQ(in_memory.files.at("OUT.DAT"), expected) << c.what;
        expect_merged_like_in_memory(c);
    }
}

TEST(SortThroughMergePasses, AllThreeElapsedTimesAreShown) {
    SortJob job{"IN.TXT", text_lines(15000, 7), {"V"}, line_keys};
    RunResult r = run_sort_job(job, "6300000");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t sort = r.out.find("Elapsed time (Sort)  ");
    size_t merge = r.out.find("Elapsed time (Merge) ");
    size_t total = r.out.find("Elapsed time (Total) ");
    ASSERT_NE(sort, std::string::npos) << r.out;
    ASSERT_NE(merge, std::string::npos) << r.out;
    ASSERT_NE(total, std::string::npos) << r.out;
    EXPECT_LT(sort, r.out.find("Pass 1."));
    EXPECT_LT(r.out.find("Merge Complete.\n"), merge);
    EXPECT_LT(merge, total);
    EXPECT_EQ(r.out.substr(r.out.find(" seconds.\n", total)), " seconds.\n");
}

// An output named like the work file that holds the first string: the final pass would
// empty that string by creating the output, and then remove the output with its inputs.
// The dialogue refuses the name before anything is sorted or written.
TEST(SortThroughMergePasses, AnOutputNamedLikeOneOfItsWorkFilesIsRefused) {
    SortJob job{"IN.TXT", text_lines(15000, 9), {"V"}, line_keys, "WKMERGE1.DAT"};
    RunResult r = run_sort_job(job, "20000000");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err.find("C:WKMERGE1.DAT is also an input of the merge; give the output another name.\n"), 0u)
        << r.err;
    EXPECT_EQ(r.out.find("sorting"), std::string::npos) << r.out;
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files.at("IN.TXT"), job.input);
}

// Merge drives A and B on two directories, the input on B and the output on A, which has
// room for the output only once the strings have left it: the first pass merges them into
// one string on B, and a second pass writes the output.
TEST(SortThroughMergePasses, TheOutputOnTheDriveOfTheStringsTakesAnExtraPass) {
    TempDir dir;
    std::string a = dir.subdir("a"), b = dir.subdir("b");
    std::string input = text_lines(5000, 8);
    write_file(b + "/IN.TXT", input);
    long size = (long)input.size() * 3 / 2;
    Environment env{{"MORVA_MEMORY", "6300000"}, {"MORVA_DRIVES", "A=" + a + "," + std::to_string(size) + ";B=" + b}};
    RunResult r = run_morva(dir, RunOptions({"-U1", "S", "A", "B", "B:IN.TXT", "A:OUT.TXT", "V", "1", "255", "C", "A",
                                             "0"},
                                            "", env));
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    size_t first = r.out.find("Pass 1.  Merging ");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" records to 1 files.\n", first), std::string::npos);
    EXPECT_NE(r.out.find("Pass 2.  Merging 1  strings, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Pass 3."), std::string::npos);

    TempDir reference_dir;
    write_file(reference_dir.file("IN.TXT"), input);
    RunResult reference = run_morva(reference_dir, RunOptions({"S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "255",
                                                               "C", "A", "0"}));
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(read_file(a + "/OUT.TXT"), reference.files.at("OUT.TXT"));
    RunResult left_on_a = run_program(dir, {"/bin/ls", a, b}, RunOptions());
    EXPECT_EQ(left_on_a.out, a + ":\nOUT.TXT\n\n" + b + ":\nIN.TXT\n");
}

struct MemoCase {
    const char* kind;
    std::string table;
    std::string memo;
    std::string memo_ending;
    std::vector<std::string> keys;
};

TEST(MemoCopy, TheMemoFileIsCopiedBesideTheOutputWithAnEndByte) {
    const MemoCase cases[] = {
        {"0x83", "dbase_83.dbf", "dbase_83.dbt", "DBT", {"NAME", "A", "ID", "A", "0"}},
        {"0xF5", "dbase_f5.dbf", "dbase_f5.fpt", "FPT", {"NOM", "A", "NF", "A", "0"}},
    };
    for (const MemoCase& c : cases) {
        TempDir dir;
        write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/" + c.table)));
        std::string memo = read_file(shared_data_path("dbf/" + c.memo));
        write_file(dir.file("STOCK." + c.memo_ending), memo);
        std::vector<std::string> args{"S", "C", "C", "STOCK.DBF", "SORTED.DBF"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        RunResult r = run_morva(dir, RunOptions(args));
        ASSERT_EQ(r.exit_code, 0) << c.kind << r.err;
        EXPECT_NE(r.out.find("\nNow copying C:STOCK." + c.memo_ending + " ===> C:SORTED." + c.memo_ending +
                             "\nCopy Complete.\n\n"),
                  std::string::npos)
            << c.kind << r.out;
        EXPECT_EQ(r.files.at("SORTED." + c.memo_ending), memo + "\x1A") << c.kind;
        EXPECT_EQ(r.files.at("STOCK." + c.memo_ending), memo) << c.kind;
    }
}

// The memo name of a table of kind 0x83 ends in 'T' in place of the name's last character;
// a name that already ends so (SORTED.DAT) gets the extension DBT instead, never its own
// name, which would make the copy overwrite the sorted table.
TEST(MemoCopy, AnOutputTableWithoutTheDbfExtensionKeepsItsRecords) {
    const struct {
        std::string output;
        std::string memo_output;
    } cases[] = {{"SORTED.DAT", "SORTED.DBT"}, {"SORTED", "SORTET"}, {"SORTED.DBT", "SORTED.DBT.DBT"}};
    std::string table = read_file(shared_data_path("dbf/dbase_83.dbf"));
    std::string memo = read_file(shared_data_path("dbf/dbase_83.dbt"));
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("STOCK.DBF"), table);
        write_file(dir.file("STOCK.DBT"), memo);
        RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "STOCK.DBF", c.output, "ID", "A", "0"}));
        ASSERT_EQ(r.exit_code, 0) << c.output << r.err;
        EXPECT_NE(r.out.find("\nNow copying C:STOCK.DBT ===> C:" + c.memo_output + "\n"), std::string::npos)
            << c.output << r.out;
        EXPECT_EQ(r.files.at(c.memo_output), memo + "\x1A") << c.output;
        EXPECT_EQ(r.files.at(c.output).size(), table.size()) << c.output;
        EXPECT_EQ(r.files.at(c.output).substr(0, 513), table.substr(0, 513)) << c.output;
    }
}

// A table sorted onto itself already has its memo file beside it: copying it onto itself
// would empty it.
TEST(MemoCopy, ATableSortedOntoItselfKeepsItsMemoFile) {
    TempDir dir;
    std::string memo = read_file(shared_data_path("dbf/dbase_83.dbt"));
    write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    write_file(dir.file("STOCK.DBT"), memo);
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "STOCK.DBF", "STOCK.DBF", "ID", "A", "0"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Now copying"), std::string::npos) << r.out;
    EXPECT_EQ(r.files.at("STOCK.DBT"), memo);
}

// A sort whose second (final) pass cannot write its output: the output drive is too small,
// and the prompt meets the end of standard input. A rerun with -R and room on the drive
// repeats pass 2 and gives the output of an uninterrupted run.
TEST(ResumedMerge, ARunStoppedInPassTwoFinishesWithMinusR) {
    TempDir dir;
    std::string out = dir.subdir("out");
    std::string table = read_file(shared_data_path("dbf/dbase_f5.dbf"));
    std::string memo = read_file(shared_data_path("dbf/dbase_f5.fpt"));
    write_file(dir.file("DBASE_F5.DBF"), table);
    write_file(dir.file("DBASE_F5.FPT"), memo);
    std::vector<std::string> args{"-U1", "S", "C", "C", "DBASE_F5.DBF", "D:OUT.DBF"};
    args.insert(args.end(), dbase_f5_keys.begin(), dbase_f5_keys.end());

    RunResult stopped =
        run_morva(dir, RunOptions(args, "", {{"MORVA_MEMORY", "4500000"}, {"MORVA_DRIVES", "D=" + out + ",1000"}}));
    EXPECT_EQ(stopped.exit_code, 4) << stopped.err;
    EXPECT_NE(stopped.out.find("Pass 2.  Merging "), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.err.find("Not enough space on drive D.\n"), std::string::npos) << stopped.err;
    ASSERT_EQ(stopped.files.count("SORTPARM.DAT"), 1u);
    EXPECT_EQ(stopped.files.at("SORTPARM.DAT")[10518], 1);  // one pass completed

    RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", {{"MORVA_DRIVES", "D=" + out}}));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out.rfind(banner_text() + "Merging:\n\tC:WKMERGE1.DAT\n", 0), 0u) << resumed.out;
    EXPECT_NE(resumed.out.find("Pass 2.  Merging "), std::string::npos) << resumed.out;
    EXPECT_EQ(resumed.out.find("Pass 1."), std::string::npos);
    EXPECT_EQ(resumed.files.count("SORTPARM.DAT"), 1u);
    EXPECT_EQ(resumed.files.count("WKMERGEA.DAT"), 0u);

    TempDir reference_dir;
    write_file(reference_dir.file("DBASE_F5.DBF"), table);
    write_file(reference_dir.file("DBASE_F5.FPT"), memo);
    std::vector<std::string> reference_args(args.begin() + 1, args.end());
    reference_args[4] = "OUT.DBF";
    RunResult reference = run_morva(reference_dir, RunOptions(reference_args));
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(read_file(out + "/OUT.DBF"), reference.files.at("OUT.DBF"));
    // The resumed sort still owes the table its memo file.
    EXPECT_EQ(read_file(out + "/OUT.FPT"), memo + "\x1A");
}

}  // namespace
