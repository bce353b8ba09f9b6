// File names as the user typed them, through the real binary: an output is made with its
// typed spelling, an input is the file of its exact spelling before any case-blind match,
// and a resumed job keeps the spellings. The job still holds, saves and shows its names
// upper-cased.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> sort_job(const std::string& input, const std::string& output) {
    return {"-Q", "S", "C", "C", input, output, "V", "1", "8", "C", "A", "0"};
}

TEST(TypedNames, AnOutputIsMadeAsTypedAndAnInputIsItsExactSpellingFirst) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // before the run
        std::vector<std::string> subdirs;
        std::string input, output;
        std::string written;  // the file that gets the sorted records
        std::string echo;
    } cases[] = {
        {"a lower-case output", {{"IN.TXT", "b\r\na\r\n"}}, {}, "IN.TXT", "out.txt", "out.txt",
         "sorting C:IN.TXT ===> C:OUT.TXT\n"},
        {"an output in a directory of another case", {{"IN.TXT", "b\r\na\r\n"}}, {"sub"}, "IN.TXT",
         "SUB/Mixed.Case.txt", "sub/Mixed.Case.txt", "sorting C:IN.TXT ===> C:SUB/MIXED.CASE.TXT\n"},
        {"the input of the exact spelling beside its twin",
         {{"data.txt", "b\r\na\r\n"}, {"DATA.TXT", "z\r\ny\r\n"}}, {}, "data.txt", "out.txt", "out.txt",
         "sorting C:DATA.TXT ===> C:OUT.TXT\n"},
        {"the upper-case twin", {{"data.txt", "b\r\na\r\n"}, {"DATA.TXT", "z\r\ny\r\n"}}, {}, "DATA.TXT", "out.txt",
         "out.txt", "sorting C:DATA.TXT ===> C:OUT.TXT\n"},
        {"no exact spelling: case-blind", {{"data.txt", "b\r\na\r\n"}}, {}, "Data.Txt", "out.txt", "out.txt",
         "sorting C:DATA.TXT ===> C:OUT.TXT\n"},
        {"an output beside a twin of another case", {{"IN.TXT", "b\r\na\r\n"}, {"OUT.TXT", "keep\r\n"}}, {}, "IN.TXT",
         "out.txt", "out.txt", "sorting C:IN.TXT ===> C:OUT.TXT\n"},
        {"an upper-case output beside a lower-case twin", {{"IN.TXT", "b\r\na\r\n"}, {"out.txt", "keep\r\n"}}, {},
         "IN.TXT", "OUT.TXT", "OUT.TXT", "sorting C:IN.TXT ===> C:OUT.TXT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& file : c.files) write_file(dir.file(file.first), file.second);
        for (const std::string& sub : c.subdirs) dir.subdir(sub);
        RunResult r = run_morva(dir, RunOptions(sort_job(c.input, c.output)));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.echo), std::string::npos) << r.out;
        const std::string& source = c.files[c.input == "DATA.TXT" ? 1 : 0].second;
        const std::string sorted = source.substr(source.find('\n') + 1) + source.substr(0, source.find('\n') + 1);
        EXPECT_EQ(read_file(dir.file(c.written)), sorted);
        for (const auto& file : c.files) EXPECT_EQ(read_file(dir.file(file.first)), file.second) << file.first;
    }
}

// A job stopped at its final pass (no room on the output's drive) and resumed: the typed
// spellings are saved beside the block, which is the block a job typed in upper case saves.
TEST(TypedNames, AResumedJobKeepsTheTypedSpellings) {
    std::string lines, upper_block;
    for (int k = 0; k < 20000; ++k) lines += std::to_string((k * 7919) % 20000 + 100000) + " line\r\n";
    for (const bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "typed in lower case" : "typed in upper case");
        TempDir dir;
        write_file(dir.file(lower ? "data.txt" : "DATA.TXT"), lines);
        if (lower) write_file(dir.file("DATA.TXT"), "other\r\n");  // a twin the job must not take
        const std::string out = dir.subdir("out");
        const std::vector<std::pair<std::string, std::string>> small{{"MORVA_MEMORY", "3000000"},
                                                                     {"MORVA_DRIVES", "D=" + out + ",1000"}};
        std::vector<std::string> job = sort_job(lower ? "data.txt" : "DATA.TXT", lower ? "D:Out.txt" : "D:OUT.TXT");
        job.insert(job.begin(), "-U1");
        RunResult stopped = run_morva(dir, RunOptions(job, "", small));
        ASSERT_EQ(stopped.exit_code, 4) << stopped.err;
        EXPECT_EQ(stopped.files.count("SORTPARM.NAM"), lower ? 1u : 0u);
        if (!lower) {
            upper_block = stopped.files.at("SORTPARM.DAT");
        } else {
            EXPECT_TRUE(stopped.files.at("SORTPARM.DAT") == upper_block) << "the same block either way";
        }
        RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", {{"MORVA_DRIVES", "D=" + out}}));
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        EXPECT_EQ(read_file(out + (lower ? "/Out.txt" : "/OUT.TXT")).size(), lines.size());
        if (lower) {
            EXPECT_FALSE(file_exists(out + "/OUT.TXT"));
        }
    }
}

// A merge job's inputs by their exact spelling, and a table's memo copy named in the case
// its table was typed in.
TEST(TypedNames, MergeInputsAndTheMemoCopy) {
    TempDir dir;
    write_file(dir.file("a.txt"), "a\r\nc\r\n");
    write_file(dir.file("A.TXT"), "x\r\n");
    write_file(dir.file("b.txt"), "b\r\n");
    RunResult merged = run_morva(dir, RunOptions({"-Q", "M", "2", "a.txt", "b.txt", "ab.txt", "V", "1", "1", "C", "A", "0"}));
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    EXPECT_EQ(merged.files.at("ab.txt"), "a\r\nb\r\nc\r\n");

    TempDir tables;
    write_file(tables.file("stock.dbf"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    const std::string memo = read_file(shared_data_path("dbf/dbase_83.dbt"));
    write_file(tables.file("stock.dbt"), memo);
    RunResult sorted = run_morva(tables, RunOptions({"-Q", "S", "C", "C", "stock.dbf", "sorted.dbf", "NAME", "A", "0"}));
    ASSERT_EQ(sorted.exit_code, 0) << sorted.err;
    EXPECT_NE(sorted.out.find("Now copying C:STOCK.DBT ===> C:SORTED.DBT"), std::string::npos) << sorted.out;
    EXPECT_EQ(sorted.files.count("sorted.dbf"), 1u);
    EXPECT_EQ(sorted.files.at("sorted.dbt"), memo + "\x1A");
}

}  // namespace
